#pragma once
// Reader for the Windows-style profile (INI) files that hold the platform
// definitions and the flash chip types.
//
// Semantics the station relies on, matching the Windows profile API:
// - section and key names compare without regard to case;
// - the first occurrence of a key in a section wins (later duplicates,
//   including those in a repeated section, are ignored);
// - names and values are trimmed of surrounding blanks and tabs, and a value
//   enclosed in one matching pair of quotes loses the quotes;
// - lines starting with ';' are comments; lines outside any section are ignored;
// - section and key names are made valid UTF-8 (ValidUtf8), so that a name
//   in a file's own 8-bit code page still makes a valid label or page text;
//   values are kept byte for byte (they may name files), and a caller that
//   takes one as a text repairs it;
// - a missing file reads as a file without sections: every key gives its default.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

class ProfileFile {
 public:
  // Values read through the Windows interface come through a 256-character
  // buffer: at most 255 characters reach the caller.
  static constexpr std::size_t kDefaultValueLength = 255;

  ProfileFile() = default;

  // Reads and parses the file. A file that cannot be opened gives an empty
  // profile and `loaded()` false.
  static ProfileFile Load(const std::string& path);
  static ProfileFile Parse(std::string_view text);

  bool loaded() const { return loaded_; }

  // Section names in file order, each once, spelled as first written.
  std::vector<std::string> SectionNames() const;

  // Key names of `section` in file order, each once, spelled as first
  // written; empty when the section is absent. Lets a reader refuse keys it
  // does not know instead of ignoring a misspelt one.
  std::vector<std::string> KeyNames(std::string_view section) const;

  // The key's value cut to `max_length` characters, or `default_value` when the
  // section or key is absent. A key present with an empty value gives "".
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view default_value,
                        std::size_t max_length = kDefaultValueLength) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);

  std::vector<Section> sections_;
  bool loaded_ = false;
};

}  // namespace torvane
