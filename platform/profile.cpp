/*
 * Parses INI text into sections, each holding its entries in file order, and answers lookups by
 * section and key without regard to case. Load reads the whole file as bytes and passes it to
 * Parse. Parse also marks the result as loaded, so a profile built from text counts as loaded.
 * SectionNames, KeyNames and GetString all read the parsed sections, through the linear search of
 * FindSection.
 */
#include "platform/profile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace torvane {

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Strips quotes only when both ends carry the same quote character: "\"a\"" gives "a", "\"a'"
// stays as it is, and a lone quote (size 1) stays too.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ProfileFile();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProfileFile file = Parse(text);
  file.loaded_ = true;
  return file;
}

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile file;
  file.loaded_ = true;
  // Stays null until the first header, so key lines before any section are dropped further down.
  Section* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // Names are texts that reach labels, pages and records: made valid
      // UTF-8 here, once. Values are kept as written: they may be paths.
      const std::string name =
          ValidUtf8(Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      // A repeated section, even in another case, adds its keys to the first one and keeps the
      // first spelling.
      current = file.FindSection(name);
      if (current == nullptr) {
        file.sections_.push_back(Section{name, {}});
        // push_back may move the vector's storage. current is set only after it, and no other
        // pointer into sections_ is kept across the push.
        current = &file.sections_.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ValidUtf8(Trim(line.substr(0, eq)));
    // Lines with no '=' and lines with an empty key ("=x") are skipped.
    if (key.empty()) continue;
    // Keeps the first value of a duplicated key. The check is a linear scan of the section's
    // entries.
    const bool known = std::any_of(current->entries.begin(), current->entries.end(),
                                   [&](const Entry& e) { return EqualsNoCase(e.key, key); });
    if (known) continue;
    // The value is trimmed before the quotes are removed, so a padded quoted value like "a b"
    // (with blanks outside the quotes) gives "a b" with its inner blank kept.
    current->entries.push_back(Entry{key, std::string(Unquote(Trim(line.substr(eq + 1))))});
  }
  return file;
}

std::vector<std::string> ProfileFile::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> ProfileFile::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* s = FindSection(section)) {
    for (const Entry& e : s->entries) names.push_back(e.key);
  }
  return names;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view default_value, std::size_t max_length) const {
  std::string_view value = default_value;
  if (const Section* s = FindSection(section)) {
    for (const Entry& e : s->entries) {
      if (EqualsNoCase(e.key, key)) {
        value = e.value;
        break;
      }
    }
  }
  // The cut applies to the default as well, and counts bytes rather than UTF-8 characters.
  return std::string(value.substr(0, max_length));
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
  // The non-const overload reuses the const search; the cast is sound because `this` is not const
  // here.
  return const_cast<Section*>(static_cast<const ProfileFile*>(this)->FindSection(name));
}

}  // namespace torvane
