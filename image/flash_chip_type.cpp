/*
 * Looks up a flash chip's description, kind, sector layout and write method in its family's chip
 * types profile file, keyed by manufacturer and device code. Both constructors store the codes and
 * run Lookup, recording its result in valid. Lookup reads Description, then ChipInfo ("kind,layout
 * name,write method"), then that layout from Layouts. It fails at the first missing or malformed
 * piece.
 */
#include "image/flash_chip_type.h"

#include "image/family_traits.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace torvane {

namespace {

constexpr std::size_t kDescriptionLength = 255;
constexpr std::size_t kTypesPathLength = 250;

// Takes plain digits only, with no sign or spaces. It returns false as soon as the value passes
// 0xFFFFFFFF, so long digit strings cannot overflow 64 bits.
bool ReadDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

bool ParseWriteMethod(std::string_view text, std::uint32_t& method, std::uint16_t& page_size) {
  if (EqualsNoCase(text, "standard")) {
    method = FlashChipType::kStandard;
    return true;
  }
  if (EqualsNoCase(text, "unlockbypass")) {
    method = FlashChipType::kUnlockBypass;
    return true;
  }
  if (!StartsWithNoCase(text, "pagebuffer")) return false;
  method = FlashChipType::kPageBuffer;
  // 10 is the length of "pagebuffer". "PageBuffer:512" gives a page size of 512. "pagebuffer:" and
  // "pagebuffer512" are both refused.
  std::string_view rest = text.substr(10);
  // "pagebuffer" alone names no size; a page-buffer write without one cannot
  // be carried out, so such a chip is refused like a size of 0.
  if (rest.size() < 2 || rest.front() != ':') return false;
  std::uint64_t size = 0;
  // The size must be 1 to 65535, so it fits page_size's 16 bits.
  if (!ReadDecimal(rest.substr(1), size) || size == 0 || size > 0xFFFF) return false;
  page_size = static_cast<std::uint16_t>(size);
  return true;
}

}  // namespace

const char* FlashTypesFileName(ModelFamily family) { return FamilyTraitsOf(family).chip_types_file; }

bool ParseSectorLayout(std::string_view layout, std::array<std::uint32_t, kMaxSectorBoundaries>& boundaries,
                       std::uint32_t& boundary_count) {
  // The first boundary is always offset 0. Each sector then adds its end offset.
  boundaries[0] = 0;
  boundary_count = 1;
  std::uint64_t offset = 0;
  if (layout.empty()) return false;
  std::size_t pos = 0;
  // The <= lets a trailing comma yield an empty entry, which ReadDecimal refuses. Example:
  // "64*2,128" gives boundaries 0, 65536, 131072 and 262144, a count of 4.
  while (pos <= layout.size()) {
    std::size_t comma = layout.find(',', pos);
    if (comma == std::string_view::npos) comma = layout.size();
    std::string_view entry = layout.substr(pos, comma - pos);
    const std::size_t star = entry.find('*');
    std::uint64_t size_kb = 0;
    std::uint64_t repeat = 1;
    if (!ReadDecimal(entry.substr(0, star), size_kb)) return false;
    if (star != std::string_view::npos && (!ReadDecimal(entry.substr(star + 1), repeat) || repeat == 0)) return false;
    if (size_kb == 0) return false;
    // Checked before the inner loop writes, so boundary_count never passes kMaxSectorBoundaries.
    if (repeat > kMaxSectorBoundaries - boundary_count) return false;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      offset += size_kb * 1024;
      // A chip of 4 GB or more has no 32-bit end offset (4 GB would read as 0).
      if (offset >= 0x100000000ull) return false;
      boundaries[boundary_count++] = static_cast<std::uint32_t>(offset);
    }
    pos = comma + 1;
  }
  return true;
}

FlashChipType::FlashChipType(const std::string& program_dir, ModelFamily family, std::uint16_t manufacturer,
                             std::uint16_t device)
    : manufacturer_code(manufacturer), device_code(device), long_device_code(device) {
  // The 16-bit code doubles as the long code. The key uses the short form.
  valid = Lookup(program_dir, family, false) ? 1 : 0;
}

FlashChipType::FlashChipType(const std::string& program_dir, ModelFamily family, std::uint16_t manufacturer,
                             std::uint32_t device)
    : manufacturer_code(manufacturer), device_code(static_cast<std::uint16_t>(device)), long_device_code(device) {
  valid = Lookup(program_dir, family, true) ? 1 : 0;
}

bool FlashChipType::Lookup(const std::string& program_dir, ModelFamily family, bool long_code) {
  // The directory is joined without a separator, so program_dir must end with one. The whole path
  // is cut to 250 characters.
  types_file_path = (program_dir + FlashTypesFileName(family)).substr(0, kTypesPathLength);
  // For example, manufacturer 0x1 with device 0x227e gives "0x0001_0x227e", or "0x0001_0x0000227e"
  // in the long form.
  key = long_code ? Format("0x%04x_0x%08lx", manufacturer_code, static_cast<unsigned long>(long_device_code))
                  : Format("0x%04x_0x%04x", manufacturer_code, device_code);
  const ProfileFile file = ProfileFile::Load(types_file_path);

  // The default is empty, so a missing key and an empty description both fail the lookup.
  description = file.GetString("Description", key, "", kDescriptionLength);
  if (description.empty()) return false;

  const std::string info = file.GetString("ChipInfo", key, "");
  if (info.empty()) return false;
  const std::size_t first = info.find(',');
  if (first == std::string::npos) return false;
  const std::string_view kind_text = std::string_view(info).substr(0, first);
  if (EqualsNoCase(kind_text, "amd")) {
    kind = kAmd;
  } else if (EqualsNoCase(kind_text, "intel")) {
    kind = kIntel;
  } else if (EqualsNoCase(kind_text, "nand")) {
    kind = kNand;
  } else {
    return false;
  }
  const std::size_t second = info.find(',', first + 1);
  if (second == std::string::npos) return false;
  const std::string layout_name = info.substr(first + 1, second - first - 1);

  const std::string layout = file.GetString("Layouts", layout_name, "");
  if (layout.empty()) return false;
  if (!ParseSectorLayout(layout, boundaries, boundary_count)) return false;

  // Everything after the second comma is the write method, so a layout name cannot hold a comma.
  return ParseWriteMethod(std::string_view(info).substr(second + 1), write_method, page_buffer_size);
}

}  // namespace torvane
