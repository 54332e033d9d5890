// torvane-cli recipe: signed line recipes. Engineering makes and signs
// them; a station verifies them (flash and station --recipe).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "cli/recipe_gate.h"
#include "image/result_code.h"
#include "job/station_loader.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "recipe/file_digest.h"
#include "recipe/recipe_check.h"
#include "recipe/recipe_signature.h"
#include "records/record_store.h"
#include "records/records_url.h"

namespace torvane::cli {

namespace {

// One instance is shared by every recipe subcommand. Each option writes into the field its comment
// names, and only the parsed subcommand's fields are read. baud defaults to
// CTorvaneThread::kDownloadOpenBaud when --baud is not given.
struct RecipeCommand {
  CommonOptions* common = nullptr;
  std::string secret, public_key;  // keygen, sign
  std::string file;                // sign, verify, show
  std::string trusted;             // verify; --trusted-keys of publish
  std::string records;             // publish, list
  // make
  std::string platform, model, image, name, note, out;
  std::int64_t version = 0;
  bool no_verify_after = false, different_only = false, erase_unused = false, power_control = false;
  std::uint32_t baud = CTorvaneThread::kDownloadOpenBaud;
};

// Prints the reason prefixed with the action and returns the code as the exit code.
int Fail(const char* action, ResultCode code, const std::string& why) {
  std::fprintf(stderr, "torvane-cli recipe %s: %s\n", action, why.c_str());
  return static_cast<int>(code);
}

// Errors at open, write or close all leave the stream failed, and the check after close() catches
// them. An empty return means the file was written. Any existing file at the path is truncated.
std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return out ? std::string() : "cannot write " + path;
}

// An empty reason from GenerateRecipeKeys means both files were written; any other result exits
// with ERR_FILEIO.
int RunKeygen(const RecipeCommand& c) {
  std::string key_id;
  if (const std::string why = GenerateRecipeKeys(c.secret, c.public_key, &key_id); !why.empty()) {
    return Fail("keygen", ERR_FILEIO, why);
  }
  std::printf("key %s: secret key %s (keep it off the line), public key %s (for the stations' trusted keys)\n",
              key_id.c_str(), c.secret.c_str(), c.public_key.c_str());
  return 0;
}

int RunMake(const RecipeCommand& c) {
  std::error_code ec;
  // If the existence check itself errors, exists returns false and making goes ahead.
  if (std::filesystem::exists(c.out, ec)) {
    return Fail("make", ERR_FILEIO, c.out + " exists already: a released recipe is not rewritten; give a new name");
  }
  // The request is built the way the station loader expects. Names are passed through ValidUtf8 so
  // the recipe text and JSON take them.
  StationRequest request;
  request.program_dir = ResolveProgramDir(c.common->program_dir);
  request.platform = ValidUtf8(c.platform);
  request.model = ValidUtf8(c.model);
  request.image = c.image;
  request.options.verify_after = !c.no_verify_after;
  request.options.different_only = c.different_only;
  request.options.erase_unused = c.erase_unused;
  request.workers.power_control = c.power_control;
  request.workers.baud = c.baud;
  // The image must open for the platform as a station would open it: a
  // recipe of an image no station can load releases nothing.
  auto loaded = std::make_unique<DownloadSettings>();
  // A failed load exits with the load's own result code, with its operator text and cause joined
  // in the message.
  const LoadResult load = LoadRelease(request, *loaded);
  if (!load.ok()) return Fail("make", load.code, (load.operator_text + " " + load.cause));
  Recipe recipe;
  // DescribeRelease fills the recipe from the loaded settings, the image path and the request's
  // settings. Name, version and note are added afterwards.
  if (const std::string why = DescribeRelease(*loaded, request.image, RecipeSettingsOf(request), recipe);
      !why.empty()) {
    return Fail("make", ERR_FILEIO, why);
  }
  recipe.name = ValidUtf8(c.name);
  recipe.version = c.version;
  recipe.release_note = ValidUtf8(c.note);
  if (const std::string why = WriteFile(c.out, RecipeText(recipe)); !why.empty()) return Fail("make", ERR_FILEIO, why);
  std::printf("%s: %s, image sha256 %s (%llu bytes); sign it with 'torvane-cli recipe sign %s --secret KEYFILE'\n",
              c.out.c_str(), RecipeTitle(recipe).c_str(), recipe.image_sha256.c_str(),
              static_cast<unsigned long long>(recipe.image_size), c.out.c_str());
  return 0;
}

// `text` holds the recipe file's bytes as loaded, and those bytes are what gets signed. The
// signature is written to SignaturePathOf(file), and WriteFile truncates any existing signature
// there.
int RunSign(const RecipeCommand& c) {
  std::string text;
  Recipe recipe;
  if (const std::string why = LoadRecipeFile(c.file, recipe, &text); !why.empty()) return Fail("sign", ERR_FILEIO, why);
  std::string signature;
  if (const std::string why = SignRecipeBytes(text, c.secret, signature); !why.empty()) {
    return Fail("sign", ERR_FILEIO, why);
  }
  const std::string path = SignaturePathOf(c.file);
  if (const std::string why = WriteFile(path, signature); !why.empty()) return Fail("sign", ERR_FILEIO, why);
  std::printf("%s: signature of %s\n", path.c_str(), RecipeTitle(recipe).c_str());
  return 0;
}

int RunVerify(const RecipeCommand& c) {
  const std::string trusted =
      c.trusted.empty() ? TrustedKeysDir({}, ResolveProgramDir(c.common->program_dir)) : c.trusted;
  const VerifiedRecipe v = VerifyRecipeFile(c.file, trusted);
  // An unreadable file maps to ERR_FILEIO; every other fault, such as a bad signature or an
  // untrusted key, maps to ERR_WRONG_FILE_LOAD.
  if (!v.ok()) return Fail("verify", v.fault == RecipeFault::kUnreadable ? ERR_FILEIO : ERR_WRONG_FILE_LOAD, v.cause);
  if (c.common->json) {
    const nlohmann::json out{{"file", c.file},       {"verified", true},          {"name", v.recipe.name},
                             {"version", v.recipe.version}, {"platform", v.recipe.platform},
                             {"digest", v.digest},   {"key_id", v.key_id}};
    // The replace error handler substitutes invalid UTF-8 in the fields instead of letting dump
    // throw.
    std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s: %s, signed by key %s: verified\n", c.file.c_str(), RecipeTitle(v.recipe).c_str(),
                v.key_id.c_str());
  }
  return 0;
}

// JSON mode re-serialises the parsed recipe with RecipeText. Text mode prints the fields plus the
// SHA-256 of the raw file bytes, and no signature is checked in either mode.
int RunShow(const RecipeCommand& c) {
  std::string text;
  Recipe r;
  if (const std::string why = LoadRecipeFile(c.file, r, &text); !why.empty()) return Fail("show", ERR_FILEIO, why);
  if (c.common->json) {
    std::fputs(RecipeText(r).c_str(), stdout);
    return 0;
  }
  const auto on_off = [](bool on) { return on ? "on" : "off"; };
  std::printf("recipe        %s\n", RecipeTitle(r).c_str());
  std::printf("name          %s\nversion       %lld\nnote          %s\nplatform      %s\n", r.name.c_str(),
              static_cast<long long>(r.version), r.release_note.c_str(), r.platform.c_str());
  std::printf("image         sha256 %s, %llu bytes\n", r.image_sha256.c_str(),
              static_cast<unsigned long long>(r.image_size));
  std::printf("settings      verify after %s, different only %s, erase unused %s, power control %s, baud %u\n",
              on_off(r.settings.verify_after), on_off(r.settings.different_only), on_off(r.settings.erase_unused),
              on_off(r.settings.power_control), static_cast<unsigned>(r.settings.baud));
  std::printf("model table   %s\ndefinition    %s\nsetup loader  %s\nflash loader  %s\n", r.model_table_sha256.c_str(),
              r.definition_sha256.c_str(), r.setup_loader_sha256 ? r.setup_loader_sha256->c_str() : "none",
              r.flash_loader_sha256.c_str());
  std::printf("digest        %s\n", Sha256OfBytes(text).c_str());
  std::printf("signature     not checked here; 'torvane-cli recipe verify %s' checks it\n", c.file.c_str());
  return 0;
}

// The store --records names (as flash reads it); null with `*why` for 'none'.
std::unique_ptr<RecordStore> OpenRecipeStore(const RecipeCommand& c, StoreAccess access, std::string* why) {
  const RecordsTarget target = ParseRecordsTarget(c.records, ResolveProgramDir(c.common->program_dir));
  std::unique_ptr<RecordStore> store = MakeRecordStore(target, access);
  if (!store) {
    *why = "--records 'none' names no store";
    return nullptr;
  }
  if (!store->Open(*why)) return nullptr;
  return store;
}

int RunPublish(const RecipeCommand& c) {
  std::string bytes, signature;
  // Both files are read with size caps into memory, and these same bytes are verified and then
  // stored, so nothing is re-read between the check and the publish.
  if (std::string why = ReadSmallFile(c.file, kMaxRecipeFileSize, "a recipe", bytes); !why.empty()) {
    return Fail("publish", ERR_FILEIO, why);
  }
  if (std::string why = ReadSmallFile(SignaturePathOf(c.file), kMaxKeyFileSize, "a recipe signature file", signature);
      !why.empty()) {
    return Fail("publish", ERR_FILEIO, why);
  }
  // What goes to the line is what verified here, byte for byte.
  const std::string trusted =
      c.trusted.empty() ? TrustedKeysDir({}, ResolveProgramDir(c.common->program_dir)) : c.trusted;
  const VerifiedRecipe v = VerifyRecipeBytes(bytes, signature, c.file, trusted);
  if (!v.ok()) {
    return Fail("publish", v.fault == RecipeFault::kUnreadable ? ERR_FILEIO : ERR_WRONG_FILE_LOAD, v.cause);
  }
  std::string why;
  const std::unique_ptr<RecordStore> store = OpenRecipeStore(c, StoreAccess::kReadWrite, &why);
  if (!store) return Fail("publish", ERR_FILEIO, why);
  std::vector<PublishedRecipe> held;
  if (!store->Recipes(v.recipe.platform, held, why)) return Fail("publish", ERR_FILEIO, why);
  // Within the platform, a held recipe with the same version but a different digest blocks
  // publishing. For example, if v3 is held with digest A, publishing a v3 with digest B is
  // refused. Publishing digest A again reaches PublishRecipe, which may report added as false.
  for (const PublishedRecipe& p : held) {
    if (p.digest != v.digest && p.version == v.recipe.version) {
      return Fail("publish", ERR_WRONG_FILE_LOAD,
                  store->Describe() + " holds another recipe as " + p.platform + " v" + std::to_string(p.version) +
                      " ('" + p.name + "', digest " + ShortDigest(p.digest) +
                      "); a new release takes a new version");
    }
  }
  PublishedRecipe published;
  published.digest = v.digest;
  published.platform = v.recipe.platform;
  published.name = v.recipe.name;
  published.version = v.recipe.version;
  published.recipe = bytes;
  published.signature = signature;
  // Milliseconds since the system clock's epoch, which UtcTime converts back for listing.
  published.published_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  bool added = false;
  if (!store->PublishRecipe(published, &added, why)) return Fail("publish", ERR_FILEIO, why);
  std::printf("%s (digest %s, key %s): %s %s\n", RecipeTitle(v.recipe).c_str(), ShortDigest(v.digest).c_str(),
              v.key_id.c_str(), added ? "published to" : "is published already in", store->Describe().c_str());
  return 0;
}

// Milliseconds are truncated to whole seconds, so 1500 ms prints the same second as 1000 ms. If
// gmtime_r fails, the result is an empty string.
std::string UtcTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  char text[32] = "";
  if (gmtime_r(&seconds, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
  return text;
}

int RunList(const RecipeCommand& c) {
  std::string why;
  // Listing never writes: a store of an older schema is read as it is.
  const std::unique_ptr<RecordStore> store = OpenRecipeStore(c, StoreAccess::kReadOnly, &why);
  if (!store) return Fail("list", ERR_FILEIO, why);
  std::vector<PublishedRecipe> held;
  // An empty --platform means no filter, so every platform's recipes are listed.
  const std::optional<std::string> platform = c.platform.empty() ? std::nullopt : std::optional(c.platform);
  if (!store->Recipes(platform, held, why)) return Fail("list", ERR_FILEIO, why);
  if (c.common->json) {
    nlohmann::json out = nlohmann::json::array();
    for (const PublishedRecipe& p : held) {
      out.push_back({{"platform", p.platform},
                     {"name", p.name},
                     {"version", p.version},
                     {"digest", p.digest},
                     {"published_ms", p.published_ms}});
    }
    std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
  }
  if (held.empty()) {
    std::printf("%s holds no published recipe%s\n", store->Describe().c_str(),
                platform ? (" for platform " + *platform).c_str() : "");
    return 0;
  }
  std::printf("%-16s %8s  %-21s %-18s %s\n", "PLATFORM", "VERSION", "PUBLISHED", "DIGEST", "NAME");
  for (const PublishedRecipe& p : held) {
    std::printf("%-16s %8lld  %-21s %-18s %s\n", p.platform.c_str(), static_cast<long long>(p.version),
                UtcTime(p.published_ms).c_str(), ShortDigest(p.digest).c_str(), p.name.c_str());
  }
  return 0;
}

}  // namespace

// require_subcommand(1) makes CLI11 insist on exactly one nested subcommand. All nested
// subcommands share the RecipeCommand `c`.
CommandRun AddRecipeCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* recipe =
      app.add_subcommand("recipe", "signed line recipes: the released image and settings a station must match");
  AddCommonOptions(*recipe, common);
  recipe->require_subcommand(1);
  auto c = std::make_shared<RecipeCommand>();
  c->common = &common;

  CLI::App* keygen = recipe->add_subcommand("keygen", "make a signing key pair");
  AddCommonOptions(*keygen, common);
  keygen->add_option("--secret", c->secret, "the secret key file to create (mode 0600; never overwritten)")
      ->type_name("KEYFILE")
      ->required();
  keygen->add_option("--public", c->public_key, "the public key file to create (name it *.pub for trusted-keys/)")
      ->type_name("PUBFILE")
      ->required();

  CLI::App* make = recipe->add_subcommand("make", "write a recipe for an image as a station would load it");
  AddCommonOptions(*make, common);
  make->add_option("--platform", c->platform, "platform section of the definition file")->type_name("NAME")->required();
  make->add_option("--model", c->model, "model name for the model table (default: the platform name)")
      ->type_name("NAME");
  make->add_option("--image", c->image, "the released firmware file")->type_name("FILE")->required();
  // CLI11 treats a non-empty returned string as the error, so an empty name is refused at parse
  // time.
  make->add_option("--name", c->name, "the recipe's name")->type_name("TEXT")->required()->check(
      [](const std::string& s) { return s.empty() ? std::string("the name is empty") : std::string(); });
  make->add_option("--version", c->version, "the recipe's version (1 and up)")
      ->type_name("N")
      ->required()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{0x7fffffffffffffff}));
  make->add_option("--note", c->note, "the release note")->type_name("TEXT");
  make->add_option("--out", c->out, "the recipe file to write")->type_name("FILE.recipe")->required();
  make->add_flag("--no-verify-after", c->no_verify_after, "the release skips the read-back after programming");
  make->add_flag("--different-only", c->different_only, "the release writes only the sectors that differ");
  make->add_flag("--erase-unused", c->erase_unused, "the release erases the flash the image does not cover");
  make->add_flag("--power-control", c->power_control, "the release power-cycles and resets the NVM after success");
  make->add_option("--baud", c->baud, "the release's download rate (default 115200)")
      ->type_name("RATE")
      ->check(CLI::IsMember({115200, 230400, 460800, 921600}));

  CLI::App* sign = recipe->add_subcommand("sign", "sign a recipe: writes FILE.recipe.sig beside it");
  AddCommonOptions(*sign, common);
  sign->add_option("FILE", c->file, "the recipe")->type_name("FILE.recipe")->required();
  sign->add_option("--secret", c->secret, "the secret key file")->type_name("KEYFILE")->required();

  CLI::App* verify = recipe->add_subcommand("verify", "check a recipe's signature against the trusted keys");
  AddCommonOptions(*verify, common);
  verify->add_option("FILE", c->file, "the recipe")->type_name("FILE.recipe")->required();
  verify->add_option("--trusted", c->trusted,
                     "the trusted public keys, *.pub (default: trusted-keys/ of the program directory, else of the "
                     "installation)")
      ->type_name("DIR");

  CLI::App* show = recipe->add_subcommand("show", "show a recipe's fields (the signature is not checked)");
  AddCommonOptions(*show, common);
  show->add_option("FILE", c->file, "the recipe")->type_name("FILE.recipe")->required();

  CLI::App* publish = recipe->add_subcommand(
      "publish", "store a signed recipe in the line's record store, for flash and station --recipe-from-records");
  AddCommonOptions(*publish, common);
  publish->add_option("FILE", c->file, "the recipe (its signature is FILE.recipe.sig)")
      ->type_name("FILE.recipe")
      ->required();
  publish->add_option("--records", c->records, "the record store: a postgresql:// URL or an SQLite file")
      ->type_name("URL|FILE")
      ->required();
  publish->add_option("--trusted-keys", c->trusted,
                      "the trusted public keys the signature must verify with, *.pub (default: trusted-keys/ of "
                      "the program directory, else of the installation)")
      ->type_name("DIR");

  CLI::App* list = recipe->add_subcommand("list", "list the recipes published in a record store");
  AddCommonOptions(*list, common);
  list->add_option("--records", c->records, "the record store: a postgresql:// URL or an SQLite file")
      ->type_name("URL|FILE")
      ->required();
  list->add_option("--platform", c->platform, "only this platform's recipes")->type_name("NAME");

  recipe->footer("Exit codes: 0 done; 8 a recipe whose signature does not verify or whose key is not trusted, or "
                 "another recipe published under its platform and version; 16 a recipe, signature or key file that "
                 "cannot be read, written or is malformed, or a record store that cannot be used; else the load's "
                 "result code for make; 31 a bad command line.");
  // The closure runs whichever nested subcommand CLI11 parsed, inside one trace switch. If none
  // was parsed, it falls back to a usage error listing the choices.
  return [c, keygen, make, sign, verify, show, publish, list]() -> int {
    TraceSwitch trace(c->common->trace);
    if (keygen->parsed()) return RunKeygen(*c);
    if (make->parsed()) return RunMake(*c);
    if (sign->parsed()) return RunSign(*c);
    if (verify->parsed()) return RunVerify(*c);
    if (show->parsed()) return RunShow(*c);
    if (publish->parsed()) return RunPublish(*c);
    if (list->parsed()) return RunList(*c);
    return BadInvocation("recipe", "give one of keygen, make, sign, verify, show, publish, list");
  };
}

}  // namespace torvane::cli
