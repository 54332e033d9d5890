#pragma once
// A line recipe: what engineering released for one product. The platform,
// the image file (its SHA-256 and size), the settings that make a job, and
// the SHA-256 of the files it was released with (the model table, the
// platform definition file and the loaders), under a name and a version.
// The recipe is a small JSON object; its detached signature lives beside it
// (recipe_signature.h). A station given a recipe downloads nothing else.

#include <cstdint>
#include <optional>
#include <string>

namespace torvane {

// A recipe file larger than this is refused before it is parsed: a real one
// is a few hundred bytes.
inline constexpr std::uint64_t kMaxRecipeFileSize = 64 * 1024;

// The word in a recipe's "format" field; another one is refused.
inline constexpr const char* kRecipeFormat = "torvane-recipe-1";

// The job settings a recipe fixes, as `flash` spells them.
struct RecipeSettings {
  bool verify_after = true;     // --no-verify-after clears it
  bool different_only = false;  // --different-only
  bool erase_unused = false;    // --erase-unused
  bool power_control = false;   // --power-control
  std::uint32_t baud = 115200;  // --baud

  bool operator==(const RecipeSettings&) const = default;
};

// Digests are 64 lower-case hex digits of a SHA-256.
struct Recipe {
  std::string name;
  std::int64_t version = 0;  // 1 and up; a newer release has a higher one
  std::string release_note;
  std::string platform;  // section of the platform definition file
  std::string image_sha256;
  std::uint64_t image_size = 0;  // bytes of the image file
  RecipeSettings settings;
  std::string model_table_sha256;
  std::string definition_sha256;
  std::optional<std::string> setup_loader_sha256;  // unset: the platform has no setup loader
  std::string flash_loader_sha256;
};

// "64 lower-case hex digits" or not.
bool IsSha256Hex(const std::string& text);

// The recipe's text as `recipe make` writes it: one JSON object, keys
// sorted, ending with a newline.
std::string RecipeText(const Recipe& recipe);

// Reads a recipe's text strictly: one JSON object with exactly the known
// fields, each of its type (a digest must be a digest, not a path). Fills
// `recipe` and returns "" or says what is wrong ("field 'image.sha256' is
// not a SHA-256 (64 lower-case hex digits): ...").
std::string ParseRecipe(const std::string& text, Recipe& recipe);

// Reads a file of at most `max_bytes` into `text`; "" or the reason
// ("cannot read FILE", "FILE is N bytes; a recipe is at most M").
std::string ReadSmallFile(const std::string& path, std::uint64_t max_bytes, const char* what, std::string& text);

// Reads and parses a recipe file; "" or the reason, naming the file.
std::string LoadRecipeFile(const std::string& path, Recipe& recipe, std::string* text = nullptr);

// "Tessel_M1 recipe 'M1 main' v3": how messages name a recipe.
std::string RecipeTitle(const Recipe& recipe);

}  // namespace torvane
