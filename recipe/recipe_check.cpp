/*
 * Gathers the facts of a release as the loaded settings and files stand (platform, image digest
 * and size, job settings, digests of the model table, definition file and loaders) and compares
 * them with a recipe, returning the first difference as a message. DescribeRelease hashes the
 * image file and passes on to DescribeLoadedRelease. RecipeMismatch checks the platform, the
 * image, the released files, the setup loader, the flags and the baud, in that order. LoadRelease
 * loads the model table, selects the model, applies the platform and opens the image, and
 * TrustedKeysDirFor chooses the folder of trusted keys.
 */
#include "recipe/recipe_check.h"

#include <filesystem>
#include <system_error>

#include "job/model_table.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "recipe/file_digest.h"

namespace torvane {

namespace {

// The loading's own rule (ReadLoaders): a setup loader is read when the
// platform does not ignore it and its memory interface needs one or it
// names one.
bool UsesSetupLoader(const PlatformDef& def) {
  // When this is false, no setup loader digest is taken and the facts leave it unset, which a
  // recipe writes as null.
  return !def.setup_loader_ignored && (def.memory_interface_type == 1 || !def.setup_loader_path.empty());
}

std::string DigestOf(const std::string& path, std::string& error) {
  std::uint64_t size = 0;
  // The size is not needed for released files and is discarded.
  return Sha256OfFile(path, &size, &error);
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string DescribeRelease(const DownloadSettings& loaded, const std::string& image_path,
                            const RecipeSettings& settings, Recipe& facts) {
  std::string error;
  std::uint64_t size = 0;
  const std::string digest = Sha256OfFile(image_path, &size, &error);
  if (!error.empty()) return error;
  return DescribeLoadedRelease(loaded, digest, size, settings, facts);
}

std::string DescribeLoadedRelease(const DownloadSettings& loaded, const std::string& image_sha256,
                                  std::uint64_t image_size, const RecipeSettings& settings, Recipe& facts) {
  std::string error;
  // Cleared first so no field from an earlier call remains; name, version and release_note are
  // left at their defaults.
  facts = Recipe{};
  facts.platform = loaded.platform.platform_name;
  facts.settings = settings;
  facts.image_sha256 = image_sha256;
  facts.image_size = image_size;
  // Each digest stops at the first file that cannot be read, whose reason is returned.
  facts.model_table_sha256 = DigestOf(loaded.model_table_path, error);
  if (!error.empty()) return error;
  facts.definition_sha256 = DigestOf(loaded.definition_file_path, error);
  if (!error.empty()) return error;
  if (UsesSetupLoader(loaded.platform)) {
    facts.setup_loader_sha256 = DigestOf(loaded.platform.setup_loader_path, error);
    if (!error.empty()) return error;
  }
  facts.flash_loader_sha256 = DigestOf(loaded.platform.flash_loader_path, error);
  // Returns "" when the flash loader was read too.
  return error;
}

// An explicit folder always wins; then the folder beside the program, then each installed data
// folder in order. If none exists, the folder beside the program is returned, so a later failure
// names that path. Paths are joined by plain concatenation, with no separator added.
std::string TrustedKeysDirFor(const std::string& explicit_dir, const std::string& program_dir) {
  if (!explicit_dir.empty()) return explicit_dir;
  constexpr const char* kFolder = "trusted-keys";
  std::error_code ec;
  const std::string own = program_dir + kFolder;
  if (std::filesystem::is_directory(own, ec)) return own;
  for (const std::string& dir : InstalledDataDirs()) {
    if (std::filesystem::is_directory(dir + kFolder, ec)) return dir + kFolder;
  }
  return own;
}

RecipeSettings RecipeSettingsOf(const StationRequest& request) {
  RecipeSettings s;
  s.verify_after = request.options.verify_after;
  s.different_only = request.options.different_only;
  s.erase_unused = request.options.erase_unused;
  s.power_control = request.workers.power_control;
  s.baud = request.workers.baud;
  return s;
}

std::string RecipeMismatch(const Recipe& recipe, const Recipe& facts) {
  // Shared by the messages below, e.g. " of Tessel_M1 recipe 'M1 main' v3".
  const std::string of = " of " + RecipeTitle(recipe);
  if (facts.platform != recipe.platform) {
    return "platform " + facts.platform + " is not the platform" + of;
  }
  // A different size with an equal digest is reported with the same image message.
  if (facts.image_sha256 != recipe.image_sha256 || facts.image_size != recipe.image_size) {
    return "image sha256 " + ShortDigest(facts.image_sha256) + " is not the released image" + of;
  }
  // The table holds references into facts and recipe, which outlive the loop.
  const struct {
    const char* what;
    const std::string& got;
    const std::string& want;
  } files[] = {{"model table", facts.model_table_sha256, recipe.model_table_sha256},
               {"platform definition file", facts.definition_sha256, recipe.definition_sha256},
               {"flash loader", facts.flash_loader_sha256, recipe.flash_loader_sha256}};
  for (const auto& f : files) {
    if (f.got != f.want) {
      return Format("%s sha256 %s is not the one released with%s", f.what, ShortDigest(f.got).c_str(), of.c_str());
    }
  }
  // Both unset compares equal, so this block is reached only when exactly one is set or both are
  // set with different digests.
  if (facts.setup_loader_sha256 != recipe.setup_loader_sha256) {
    if (!recipe.setup_loader_sha256) return "the platform loads a setup loader; none was released with " + RecipeTitle(recipe);
    if (!facts.setup_loader_sha256) return "the platform loads no setup loader; one was released with " + RecipeTitle(recipe);
    return "setup loader sha256 " + ShortDigest(*facts.setup_loader_sha256) + " is not the one released with" + of;
  }
  const RecipeSettings& got = facts.settings;
  const RecipeSettings& want = recipe.settings;
  const struct {
    const char* what;
    bool got;
    bool want;
  } flags[] = {{"verify after download", got.verify_after, want.verify_after},
               {"different only", got.different_only, want.different_only},
               {"erase unused", got.erase_unused, want.erase_unused},
               {"power control", got.power_control, want.power_control}};
  for (const auto& f : flags) {
    if (f.got != f.want) {
      // E.g. "verify after download is off; Tessel_M1 recipe 'M1 main' v3 sets it on".
      return Format("%s is %s; %s sets it %s", f.what, OnOff(f.got), RecipeTitle(recipe).c_str(), OnOff(f.want));
    }
  }
  if (got.baud != want.baud) {
    return Format("baud rate %u is not %u of %s", static_cast<unsigned>(got.baud), static_cast<unsigned>(want.baud),
                  RecipeTitle(recipe).c_str());
  }
  return {};
}

LoadResult LoadRelease(const StationRequest& request, DownloadSettings& loaded) {
  LoadResult result;
  std::string error;
  const auto table = HandsetModelTable::Load(request.program_dir, request.installed_dirs, &error);
  if (!table) {
    result.code = ERR_FILEIO;
    result.step = LoadStep::kModelTable;
    result.cause = error;
    return result;
  }
  // Without a model, the platform name is the model to select, and only an explicitly given model
  // is checked against the table.
  const std::string model = request.model.empty() ? request.platform : request.model;
  if (!request.model.empty() && !table->IsKnown(model)) {
    result.code = ERR_BAD_PARAMS;
    result.step = LoadStep::kConfig;
    result.cause = "unknown model \"" + model + "\"";
    return result;
  }
  // Reset before Select so that nothing from an earlier job carries over; the platform name set
  // after Select is the one kept.
  loaded.ResetToStartup(request.program_dir);
  table->Select(loaded, model, request.service_mode);
  loaded.platform.platform_name = request.platform;
  loaded.different_only = request.options.different_only;
  loaded.erase_unused = request.options.erase_unused;
  loaded.verify_after = request.options.verify_after;
  result = ApplyPlatform(loaded);
  // A failed platform step returns with its own code, step and warnings; the image is not opened.
  if (!result.ok()) return result;
  FirmwareFileOptions image_options;
  image_options.allow_missing_end_record = request.allow_missing_end_record;
  image_options.base = request.base;
  LoadResult image = OpenImage(loaded, request.image, image_options);
  // Warnings from applying the platform come first, ahead of those from opening the image.
  image.warnings.insert(image.warnings.begin(), result.warnings.begin(), result.warnings.end());
  return image;
}

}  // namespace torvane
