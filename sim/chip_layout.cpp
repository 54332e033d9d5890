/*
 * Reads a chip's kind, write method, page buffer size and sector boundaries from an INI-style
 * types file. LoadChipFromTypes picks the file by family with ChipTypesFileName and reads it into
 * a lowercase section and key map with ReadIni. It builds the lookup key from the chip codes with
 * ChipTypesKey and requires both a Description and a ChipInfo entry for that key. ChipInfo holds
 * three comma-separated fields: kind, layout name and write method. The layout name is looked up
 * under Layouts and expanded by ParseChipLayout into cumulative byte offsets. Kind and write
 * method are stored before the layout is parsed, so a failed load can leave them changed.
 */
#include "sim/chip_layout.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>

namespace torvane::sim {
namespace {

// Upper bound on sectors per chip; ParseChipLayout checks the sectors already added plus the next
// entry's count against it.
constexpr std::uint32_t kMaxSectors = 4095;

// An all-whitespace string gives an empty result, since b meets e before any character is kept.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Each char is cast to unsigned char before tolower, because passing a negative char value to
// tolower is undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// section (lower case) -> key (lower case) -> value. Comments start with ';'.
using IniMap = std::map<std::string, std::map<std::string, std::string>>;

// Each key=value line is stored under the most recent [section] header, and lines before any
// header go under the empty section name. Keys are trimmed and lowercased. Values keep any spaces
// that follow '=', because only the whole line was trimmed. A later duplicate key overwrites an
// earlier one. Lines without '=' are skipped. The only failure is a file that cannot be opened.
bool ReadIni(const std::string& path, IniMap* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*out)[section][Lower(Trim(line.substr(0, eq)))] = line.substr(eq + 1);
  }
  return true;
}

// Only the key is lowercased here, so callers must pass the section in lowercase. A missing
// section or key gives an empty string, so callers cannot tell it apart from an empty value.
std::string Lookup(const IniMap& ini, const std::string& section, const std::string& key) {
  auto s = ini.find(section);
  if (s == ini.end()) return {};
  auto k = s->second.find(Lower(key));
  return k == s->second.end() ? std::string() : k->second;
}

}  // namespace

std::string ChipTypesFileName(int family) {
  switch (family) {
    case 1: case 2: case 3: return "flash_forMarl.types";
    case 4: case 6: return "flash_forYarrow.types";
    case 5: return "flash_forTansy.types";
    default: return "flash.types";
  }
}

// With manufacturer 0x1f and device 0x12345678, family 0 gives "0x001f_0x5678", because only the
// low half is kept. Other families give "0x001f_0x12345678". The longest key is 17 characters plus
// the terminator, so 32 bytes suffice.
std::string ChipTypesKey(int family, std::uint16_t manufacturer, std::uint32_t device) {
  char key[32];
  if (family == 0) {
    std::snprintf(key, sizeof key, "0x%04x_0x%04x", manufacturer, device & 0xFFFFu);
  } else {
    std::snprintf(key, sizeof key, "0x%04x_0x%08x", manufacturer, device);
  }
  return key;
}

// Each entry is SIZE or SIZE*COUNT, with SIZE in KB. Each sector adds SIZE*1024 to a running
// offset, and that offset is appended. For example, "8*2,64" gives 0, 8192, 16384, 81920. On
// failure, boundaries keeps whatever was appended so far.
bool ParseChipLayout(const std::string& text, std::vector<std::uint32_t>* boundaries) {
  boundaries->assign(1, 0);
  std::uint64_t offset = 0;
  std::size_t pos = 0;
  // Using <= lets the entry after the last comma be parsed, after which pos becomes size+1 and the
  // loop ends. An empty text or a trailing comma produces an empty entry, which fails.
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string entry = text.substr(pos, comma - pos);
    const std::size_t star = entry.find('*');
    const std::string size_text = entry.substr(0, star);
    const std::string count_text = star == std::string::npos ? "1" : entry.substr(star + 1);
    // The digit limits keep stoul in range: at most 9999999 KB per sector and 99999 sectors per
    // entry. A "*" with nothing after it leaves count_text empty and fails.
    if (size_text.empty() || count_text.empty() || size_text.size() > 7 || count_text.size() > 5) return false;
    for (char c : size_text + count_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const std::uint64_t size = std::stoul(size_text) * 1024u;
    const std::uint64_t count = std::stoul(count_text);
    // size()-1 is the number of sectors so far. A count of 0 passes and adds nothing.
    if (size == 0 || boundaries->size() - 1 + count > kMaxSectors) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      offset += size;
      // Offsets must fit 32 bits, because chip sizes and boundaries are 32-bit.
      if (offset > 0xFFFFFFFFull) return false;
      boundaries->push_back(static_cast<std::uint32_t>(offset));
    }
    pos = comma + 1;
  }
  // At least one sector is required, so a layout such as "8*0" fails here.
  return boundaries->size() > 1;
}

bool LoadChipFromTypes(const std::string& dir, int family, SimChip* chip, std::string* error) {
  // dir is joined by plain concatenation, so it must end with a separator or be empty.
  const std::string path = dir + ChipTypesFileName(family);
  IniMap ini;
  if (!ReadIni(path, &ini)) {
    *error = "cannot read " + path;
    return false;
  }
  const std::string key = ChipTypesKey(family, chip->manufacturer, chip->device);
  const std::string info = Lookup(ini, "chipinfo", key);
  // A missing entry and an empty value are treated alike in both sections.
  if (Lookup(ini, "description", key).empty() || info.empty()) {
    *error = "chip " + key + " is not in " + path;
    return false;
  }
  const std::size_t c1 = info.find(',');
  // c2 stays npos when there is no first comma, so one test covers both missing commas.
  const std::size_t c2 = c1 == std::string::npos ? c1 : info.find(',', c1 + 1);
  if (c2 == std::string::npos) {
    *error = "malformed ChipInfo for " + key;
    return false;
  }
  // Fields are not trimmed, so a space around a comma leaves the kind or method unmatched.
  const std::string kind = Lower(info.substr(0, c1));
  const std::string method = Lower(info.substr(c2 + 1));
  if (kind == "amd") chip->kind = ChipKind::kAmd;
  else if (kind == "intel") chip->kind = ChipKind::kIntel;
  else if (kind == "nand") chip->kind = ChipKind::kNand;
  else {
    *error = "unknown chip kind for " + key;
    return false;
  }
  // Reset here so that only a well-formed "pagebuffer:N" sets a size.
  chip->page_buffer = 0;
  if (method == "standard") {
    chip->write_method = 0;
  } else if (method == "unlockbypass") {
    chip->write_method = 1;
  } else if (method.rfind("pagebuffer", 0) == 0) {
    chip->write_method = 2;
    if (method.size() > 11 && method[10] == ':' && method.size() <= 16 &&
        method.find_first_not_of("0123456789", 11) == std::string::npos) {
      chip->page_buffer = static_cast<std::uint32_t>(std::stoul(method.substr(11)));
    }
  } else {
    *error = "unknown write method for " + key;
    return false;
  }
  // The middle field names the layout. Lookup lowercases it, so layout names match regardless of
  // case. An unknown name yields empty text, which ParseChipLayout rejects.
  const std::string layout_name = info.substr(c1 + 1, c2 - c1 - 1);
  if (!ParseChipLayout(Lookup(ini, "layouts", layout_name), &chip->boundaries)) {
    *error = "bad or missing layout " + layout_name + " for " + key;
    return false;
  }
  return true;
}

}  // namespace torvane::sim
