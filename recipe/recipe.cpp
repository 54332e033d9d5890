/*
 * Turns a Recipe into JSON text and reads such text back strictly. ParseRecipe parses without
 * exceptions, then walks the top object and its three sub-objects with FieldReader; each reader
 * checks its exact set of keys before reading, and all share one error string, so only the first
 * fault is reported and every later read does nothing. Values go into a local Recipe that replaces
 * the caller's only when no fault was found. LoadRecipeFile reads the file under a size bound with
 * ReadSmallFile, then parses it.
 */
#include "recipe/recipe.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace torvane {

namespace {

using nlohmann::json;

// Texts from the file reach messages: cut to a readable length.
std::string Shown(const std::string& text) {
  constexpr std::size_t kShown = 40;
  // A 50-char text shows as its first 40 chars followed by "...".
  return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// Reads the object's fields by name; the first fault is kept.
class FieldReader {
 public:
  // `error` is held by reference and shared with the readers of nested objects; the reader must
  // not outlive `object`.
  FieldReader(const json& object, std::string prefix, std::string& error)
      : object_(object), prefix_(std::move(prefix)), error_(error) {}

  // Exactly these keys, no more and no fewer.
  bool Keys(std::initializer_list<const char*> names) {
    // Once any reader sharing the error has failed, no further checks run.
    if (!error_.empty()) return false;
    const std::set<std::string> known(names.begin(), names.end());
    for (const char* name : names) {
      // Missing keys are reported before unknown ones, in the order `names` lists them.
      if (!object_.contains(name)) return Fail(Format("missing field '%s'", Path(name).c_str()));
    }
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (!known.count(it.key())) return Fail(Format("unknown field '%s'", Path(it.key()).c_str()));
    }
    return true;
  }

  void Text(const char* name, std::string& into, bool may_be_empty = false) {
    const json* value = Get(name);
    if (value == nullptr) return;
    if (!value->is_string()) {
      Fail(Format("field '%s' is not a text", Path(name).c_str()));
      return;
    }
    into = value->get<std::string>();
    // An empty text is still stored, then reported; the stored value is dropped with the rest of
    // the Recipe on any fault.
    if (!may_be_empty && into.empty()) Fail(Format("field '%s' is empty", Path(name).c_str()));
  }

  void Digest(const char* name, std::string& into) {
    const json* value = Get(name);
    if (value == nullptr) return;
    if (!value->is_string() || !IsSha256Hex(value->get<std::string>())) {
      Fail(Format("field '%s' is not a SHA-256 (64 lower-case hex digits): %s", Path(name).c_str(),
                  Shown(value->dump()).c_str()));
      return;
    }
    into = value->get<std::string>();
  }

  void OptionalDigest(const char* name, std::optional<std::string>& into) {
    const json* value = Get(name);
    if (value == nullptr) return;
    // JSON null unsets the digest; any other value goes through Digest, which reports a non-string
    // or a malformed one.
    if (value->is_null()) {
      into.reset();
      return;
    }
    // If Digest fails, the empty value left here is never seen, since ParseRecipe discards its
    // Recipe on a fault.
    into.emplace();
    Digest(name, *into);
  }

  void Flag(const char* name, bool& into) {
    const json* value = Get(name);
    if (value == nullptr) return;
    if (!value->is_boolean()) {
      Fail(Format("field '%s' is not true or false", Path(name).c_str()));
      return;
    }
    into = value->get<bool>();
  }

  // A whole number from `min` to `max`.
  template <typename T>
  void Number(const char* name, T& into, std::uint64_t min, std::uint64_t max) {
    const json* value = Get(name);
    if (value == nullptr) return;
    if (!value->is_number_unsigned() && !value->is_number_integer()) {
      Fail(Format("field '%s' is not a whole number", Path(name).c_str()));
      return;
    }
    // nlohmann reports a non-negative integer as both integer and unsigned, a negative one as
    // integer only: -3 gives "is negative", 2.5 gives "is not a whole number".
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      Fail(Format("field '%s' is negative", Path(name).c_str()));
      return;
    }
    const std::uint64_t n = value->get<std::uint64_t>();
    // A baud of 0 with range 1 to 0xffffffff gives "field 'settings.baud' is 0, not from 1 to
    // 4294967295".
    if (n < min || n > max) {
      Fail(Format("field '%s' is %llu, not from %llu to %llu", Path(name).c_str(), static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(min), static_cast<unsigned long long>(max)));
      return;
    }
    // Each caller passes a max that T can hold (INT64_MAX for version, UINT32_MAX for baud), so
    // the cast keeps the value.
    into = static_cast<T>(n);
  }

  // The sub-object `name`, or null after a fault.
  const json* Object(const char* name) {
    const json* value = Get(name);
    if (value == nullptr) return nullptr;
    if (!value->is_object()) {
      Fail(Format("field '%s' is not an object", Path(name).c_str()));
      return nullptr;
    }
    return value;
  }

  // Prefixes such as "image." make messages name nested fields: "image.sha256".
  std::string Path(const std::string& name) const { return prefix_ + name; }

 private:
  const json* Get(const char* name) {
    if (!error_.empty()) return nullptr;
    // at() is reached only after Keys has confirmed the name exists; returning null after a fault
    // is what makes every reader method a no-op.
    return &object_.at(name);
  }
  bool Fail(std::string why) {
    // Keeps the first fault only, and returns false so that Keys can return its result directly.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  const json& object_;
  std::string prefix_;
  std::string& error_;
};

}  // namespace

bool IsSha256Hex(const std::string& text) {
  // Upper-case hex digits are refused.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string RecipeText(const Recipe& r) {
  // nlohmann::json keeps object keys in a std::map, so the dump comes out with keys sorted; an
  // unset setup loader is written as null, which OptionalDigest reads back as unset.
  const json text{
      {"format", kRecipeFormat},
      {"name", r.name},
      {"version", r.version},
      {"release_note", r.release_note},
      {"platform", r.platform},
      {"image", {{"sha256", r.image_sha256}, {"size", r.image_size}}},
      {"settings",
       {{"verify_after", r.settings.verify_after},
        {"different_only", r.settings.different_only},
        {"erase_unused", r.settings.erase_unused},
        {"power_control", r.settings.power_control},
        {"baud", r.settings.baud}}},
      {"released_with",
       {{"model_table", r.model_table_sha256},
        {"definition", r.definition_sha256},
        {"setup_loader", r.setup_loader_sha256 ? json(*r.setup_loader_sha256) : json(nullptr)},
        {"flash_loader", r.flash_loader_sha256}}}};
  // Indented by two spaces, non-ASCII left unescaped, and invalid UTF-8 replaced with U+FFFD
  // instead of throwing.
  return text.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ParseRecipe(const std::string& text, Recipe& recipe) {
  // With exceptions off, malformed JSON yields a discarded value rather than throwing.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return "not JSON";
  if (!root.is_object()) return "not a JSON object";
  std::string error;
  Recipe r;
  FieldReader top(root, "", error);
  if (!top.Keys({"format", "name", "version", "release_note", "platform", "image", "settings", "released_with"})) {
    return error;
  }
  std::string format;
  top.Text("format", format);
  // The format is checked before any other field; if reading it failed, error is already set and
  // the fault is returned at the end.
  if (error.empty() && format != kRecipeFormat) {
    return "field 'format' is '" + format + "', not '" + kRecipeFormat + "'";
  }
  top.Text("name", r.name);
  // From 1 up to INT64_MAX, the largest value the signed field can hold.
  top.Number("version", r.version, 1, 0x7fffffffffffffffULL);
  top.Text("release_note", r.release_note, true);
  top.Text("platform", r.platform);
  // Object returns null after a fault, so later sub-objects are skipped; their readers share
  // `error` and report into it.
  if (const json* image = top.Object("image")) {
    FieldReader f(*image, "image.", error);
    if (f.Keys({"sha256", "size"})) {
      f.Digest("sha256", r.image_sha256);
      // An image size of 0 is refused.
      f.Number("size", r.image_size, 1, ~std::uint64_t{0});
    }
  }
  if (const json* settings = top.Object("settings")) {
    FieldReader f(*settings, "settings.", error);
    if (f.Keys({"verify_after", "different_only", "erase_unused", "power_control", "baud"})) {
      f.Flag("verify_after", r.settings.verify_after);
      f.Flag("different_only", r.settings.different_only);
      f.Flag("erase_unused", r.settings.erase_unused);
      f.Flag("power_control", r.settings.power_control);
      f.Number("baud", r.settings.baud, 1, 0xffffffffULL);
    }
  }
  if (const json* files = top.Object("released_with")) {
    FieldReader f(*files, "released_with.", error);
    if (f.Keys({"model_table", "definition", "setup_loader", "flash_loader"})) {
      f.Digest("model_table", r.model_table_sha256);
      f.Digest("definition", r.definition_sha256);
      f.OptionalDigest("setup_loader", r.setup_loader_sha256);
      f.Digest("flash_loader", r.flash_loader_sha256);
    }
  }
  if (!error.empty()) return error;
  // The caller's recipe changes only on success.
  recipe = std::move(r);
  return {};
}

std::string ReadSmallFile(const std::string& path, std::uint64_t max_bytes, const char* what, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  text.clear();
  char buffer[4096];
  while (in) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Stops at the first 4 KiB chunk that takes the total past the bound, so at most max_bytes
    // plus one chunk is ever held; a file of exactly max_bytes is accepted.
    if (text.size() > max_bytes) {
      return path + " is more than " + std::to_string(max_bytes) + " bytes; " + what + " is at most that";
    }
  }
  // The loop also ends at end of file, which sets failbit; only badbit marks a read error. After
  // any failure `text` may hold partial content.
  if (in.bad()) return "cannot read " + path;
  return {};
}

std::string LoadRecipeFile(const std::string& path, Recipe& recipe, std::string* text) {
  std::string bytes;
  if (std::string why = ReadSmallFile(path, kMaxRecipeFileSize, "a recipe", bytes); !why.empty()) return why;
  // Parse faults get the path in front; ReadSmallFile's messages already name the file.
  if (std::string why = ParseRecipe(bytes, recipe); !why.empty()) return path + ": " + why;
  if (text != nullptr) *text = std::move(bytes);
  return {};
}

std::string RecipeTitle(const Recipe& recipe) {
  return recipe.platform + " recipe '" + recipe.name + "' v" + std::to_string(recipe.version);
}

}  // namespace torvane
