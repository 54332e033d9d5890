/*
 * Holds the verified recipe and decides whether a configuration matches it. The expected order is
 * Load at start-up, ImageOpened on each open, then CheckConfiguration at "Apply CFG", which reads
 * the hash, size and error that ImageOpened left. A build without TORVANE_WITH_RECIPES keeps the
 * same calls but never puts a recipe in force.
 */
#include "console_core/console_recipe.h"

#include <utility>

#include "job/station_loader.h"
#include "loader/download_settings.h"
#ifdef TORVANE_WITH_RECIPES
#include "recipe/file_digest.h"
#include "recipe/recipe_check.h"
#include "recipe/recipe_signature.h"
#endif

namespace torvane::console {

ConsoleRecipe::ConsoleRecipe(std::string recipe_path, std::string trusted_keys, std::string program_dir)
    : path_(std::move(recipe_path)), trusted_keys_(std::move(trusted_keys)), program_dir_(std::move(program_dir)) {}

namespace {

constexpr const char* kNoRecipe = "no recipe in force: the image is not checked against a released one";

}  // namespace

#ifdef TORVANE_WITH_RECIPES

std::string ConsoleRecipe::Caption() const { return in_force_ ? RecipeTitle(recipe_) : std::string(); }

std::string ConsoleRecipe::Announcement() const {
  if (!in_force_) return kNoRecipe;
  return "recipe in force: " + RecipeTitle(recipe_) + ", signed by key " + key_id_;
}

std::string ConsoleRecipe::Load() {
  // Cleared first so a failed load leaves no recipe in force.
  in_force_ = false;
  if (path_.empty()) return {};
  const VerifiedRecipe verified = VerifyRecipeFile(path_, TrustedKeysDirFor(trusted_keys_, program_dir_));
  if (!verified.ok()) return verified.cause;
  recipe_ = verified.recipe;
  key_id_ = verified.key_id;
  digest_ = verified.digest;
  in_force_ = true;
  return {};
}

void ConsoleRecipe::ImageOpened(DownloadSettings& settings, const std::string& path) {
  // Hash, size and error are reset before any early return, so an empty path or a failed read
  // leaves no hash from an earlier image.
  settings.firmware_sha256.clear();
  image_size_ = 0;
  image_error_.clear();
  if (path.empty()) return;
  settings.firmware_sha256 = Sha256OfFile(path, &image_size_, &image_error_);
  // The hash speaks for the image loaded only while the file is as it was read.
  if (image_error_.empty() && !ImageFileUnchanged(settings, path)) {
    settings.firmware_sha256.clear();
    image_error_ = "the image file changed after it was opened: open it again";
  }
}

std::string ConsoleRecipe::CheckConfiguration(DownloadSettings& settings, const RecipeSettings& job) const {
  // The recipe fields are cleared first so that no refusal, and no run without a recipe, leaves a
  // recipe named in the settings record.
  settings.recipe_name.clear();
  settings.recipe_version = 0;
  settings.recipe_digest.clear();
  if (!in_force_) return {};
  // A hashing failure is reported ahead of the missing-hash message, because a failed read also
  // leaves the hash empty.
  if (!image_error_.empty()) return image_error_;
  if (settings.firmware_sha256.empty()) return "no image is open for " + RecipeTitle(recipe_);
  Recipe facts;
  // The facts describing the loaded release are gathered first; only when that succeeds are they
  // compared with the recipe.
  if (std::string why = DescribeLoadedRelease(settings, settings.firmware_sha256, image_size_, job, facts);
      !why.empty()) {
    return why;
  }
  if (std::string why = RecipeMismatch(recipe_, facts); !why.empty()) return why;
  settings.recipe_name = recipe_.name;
  settings.recipe_version = recipe_.version;
  settings.recipe_digest = digest_;
  return {};
}

#else

namespace {

constexpr const char* kNotBuilt = "line recipes are not available in this build (no signature library)";

}  // namespace

std::string ConsoleRecipe::Caption() const { return {}; }

std::string ConsoleRecipe::Announcement() const { return kNoRecipe; }

// Naming a recipe or a key directory is refused in this build; naming neither is accepted
// silently.
std::string ConsoleRecipe::Load() { return path_.empty() && trusted_keys_.empty() ? std::string() : kNotBuilt; }

void ConsoleRecipe::ImageOpened(DownloadSettings&, const std::string&) {}

std::string ConsoleRecipe::CheckConfiguration(DownloadSettings&, const RecipeSettings&) const { return {}; }

#endif

}  // namespace torvane::console
