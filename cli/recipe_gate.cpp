/*
 * Enforces a signed line recipe before a run's first job. EnforceRecipe verifies either a recipe
 * file or the newest recipe published in the record store. It then describes what the loaded
 * station would download, refuses a changed image file or a mismatch, and writes the recipe's
 * name, version, digest and image hash into the station's download settings. Without a recipe it
 * keeps only the image hash, and only while the file is unchanged. Refuse reports each refusal as
 * the console's error event and on stderr.
 */
#include "cli/recipe_gate.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/flash_console.h"
#include "image/result_code.h"
#include "job/station_loader.h"
#include "recipe/file_digest.h"
#include "recipe/recipe_check.h"
#include "recipe/recipe_signature.h"
#include "records/record_store.h"
#include "records/records_url.h"

namespace torvane::cli {

namespace {

// The code comes back as an int, which EnforceRecipe returns as the command's exit code.
int Refuse(const std::string& command_name, ResultCode code, const std::string& cause, FlashConsole& console) {
  console.EmitError(code, "recipe refused", cause);
  std::fprintf(stderr, "torvane-cli %s: recipe refused: %s\n", command_name.c_str(), cause.c_str());
  return static_cast<int>(code);
}

// The newest recipe the record store holds for `platform`, verified as a
// recipe file is.
VerifiedRecipe NewestPublished(const std::string& store_text, const std::string& program_dir,
                               const std::string& platform, const std::string& trusted_dir) {
  VerifiedRecipe v;
  // Every early return below keeps kUnreadable, which EnforceRecipe maps to ERR_FILEIO.
  v.fault = RecipeFault::kUnreadable;
  const RecordsTarget target = ParseRecordsTarget(store_text, program_dir);
  const std::unique_ptr<RecordStore> store = MakeRecordStore(target, StoreAccess::kReadOnly);
  // A target that yields no store is reported with the 'none' message.
  if (!store) {
    v.cause = "--recipe-from-records needs a record store, and --records is 'none'";
    return v;
  }
  std::vector<PublishedRecipe> published;
  std::string error;
  // Recipes is asked only once Open succeeded; `error` holds the message of whichever step failed.
  if (!store->Open(error) || !store->Recipes(platform, published, error)) {
    v.cause = "no recipe for platform " + platform + " could be read from the record store: " + error;
    return v;
  }
  if (published.empty()) {
    v.cause = "the record store " + store->Describe() + " holds no recipe for platform " + platform;
    return v;
  }
  // front() is taken as the newest, so Recipes must list the newest version first.
  const PublishedRecipe& newest = published.front();
  const std::string label = store->Describe() + ": " + newest.platform + " recipe v" +
                            std::to_string(newest.version) + " (" + ShortDigest(newest.digest) + ")";
  // The store's label stands where a file path would in the verifier's messages, e.g. "<store>:
  // <platform> recipe v3 (<digest>)".
  v = VerifyRecipeBytes(newest.recipe, newest.signature, label, trusted_dir);
  return v;
}

}  // namespace

void DeclareRecipeOptions(CLI::App& sub, RecipeOptions& options) {
  sub.add_option("--recipe", options.recipe,
                 "the signed line recipe the run must match (image, platform, files and settings), checked before "
                 "any job; its signature is FILE.recipe.sig")
      ->type_name("FILE.recipe");
  sub.add_option("--trusted-keys", options.trusted_keys,
                 "the public keys (*.pub) a recipe's signature must verify with (default: trusted-keys/ of the "
                 "program directory, else of the installation)")
      ->type_name("DIR");
  // excludes makes CLI11 reject a command line that gives this flag together with --recipe.
  sub.add_flag("--recipe-from-records", options.from_records,
               "take the recipe from the run's record store (--records): the newest version published for the "
               "run's platform, verified and enforced as --recipe")
      ->excludes("--recipe");
}

std::string TrustedKeysDir(const RecipeOptions& options, const std::string& program_dir) {
  return TrustedKeysDirFor(options.trusted_keys, program_dir);
}

int EnforceRecipe(const std::string& command_name, const RecipeOptions& options, const StationRequest& request,
                  Station& station, FlashConsole& console, RecipeInForce* in_force) {
  DownloadSettings& settings = station.settings();
  if (options.recipe.empty() && !options.from_records) {
    // The records name the image by its bytes even without a recipe.
    std::uint64_t size = 0;
    std::string error;
    settings.firmware_sha256 = Sha256OfFile(request.image, &size, &error);
    // Only a hash of the bytes the jobs download goes into their records.
    if (!ImageFileUnchanged(settings, request.image)) settings.firmware_sha256.clear();
    console.Announce("no recipe in force: the image is not checked against a released one",
                     nlohmann::json{{"event", "recipe"}, {"in_force", false}});
    return 0;
  }
  const std::string trusted_dir = TrustedKeysDir(options, request.program_dir);
  const VerifiedRecipe verified =
      options.from_records
          ? NewestPublished(options.records_store, request.program_dir, request.platform, trusted_dir)
          : VerifyRecipeFile(options.recipe, trusted_dir);
  if (!verified.ok()) {
    // An unreadable recipe or store maps to ERR_FILEIO; every other verification fault maps to
    // ERR_WRONG_FILE_LOAD.
    return Refuse(command_name, verified.fault == RecipeFault::kUnreadable ? ERR_FILEIO : ERR_WRONG_FILE_LOAD,
                  verified.cause, console);
  }
  Recipe facts;
  // DescribeRelease fills `facts` with what the loaded station would download, its image hash
  // included; a non-empty return is why it could not.
  if (const std::string why = DescribeRelease(settings, request.image, RecipeSettingsOf(request), facts);
      !why.empty()) {
    return Refuse(command_name, ERR_FILEIO, why, console);
  }
  // The hash is of the file now; it speaks for the image loaded only while
  // the file is as it was read.
  if (!ImageFileUnchanged(settings, request.image)) {
    return Refuse(command_name, ERR_WRONG_FILE_LOAD, "the image file changed after it was opened: open it again", console);
  }
  // The comparison runs only once the hash is known to match the file now.
  if (const std::string why = RecipeMismatch(verified.recipe, facts); !why.empty()) {
    return Refuse(command_name, ERR_WRONG_FILE_LOAD, why, console);
  }
  const Recipe& r = verified.recipe;
  console.Announce("recipe in force: " + RecipeTitle(r) + ", signed by key " + verified.key_id,
                   nlohmann::json{{"event", "recipe"},
                                  {"in_force", true},
                                  {"name", r.name},
                                  {"version", r.version},
                                  {"platform", r.platform},
                                  {"digest", verified.digest},
                                  {"key_id", verified.key_id}});
  // The hash comes from `facts`, which the unchanged-file check above vouches for.
  settings.firmware_sha256 = facts.image_sha256;
  settings.recipe_name = r.name;
  settings.recipe_version = r.version;
  settings.recipe_digest = verified.digest;
  // in_force may be null; it is left untouched on every refusal and when no recipe is given.
  if (in_force != nullptr) *in_force = {r.name, r.version, verified.digest};
  return 0;
}

}  // namespace torvane::cli
