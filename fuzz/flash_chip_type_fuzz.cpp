// The flash chip types reader on a damaged types file. The chips looked up
// are the ones the file itself names ("0xMMMM_0xDDDD" keys anywhere in it),
// in the 16-bit form of the plain family and the 32-bit form of the others.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/flash_chip_type.h"
#include "image/model_family.h"

namespace torvane::fuzz {
namespace {

constexpr std::size_t kMaxLookups = 8;
constexpr ModelFamily kShortCodeFamily = 0;
constexpr ModelFamily kLongCodeFamily = 1;

struct Key {
  std::uint16_t manufacturer;
  std::uint32_t device;
  bool short_code;  // four digits or fewer
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to `max_digits` hex digits after "0x" at `pos`; the digit count,
// 0 when there is no number.
std::size_t ReadHex(std::string_view text, std::size_t pos, std::size_t max_digits, std::uint32_t& value) {
  if (text.substr(pos, 2) != "0x") return 0;
  value = 0;
  std::size_t n = 0;
  for (std::size_t i = pos + 2; i < text.size() && n < max_digits && HexValue(text[i]) >= 0; ++i, ++n) {
    value = value << 4 | static_cast<std::uint32_t>(HexValue(text[i]));
  }
  return n;
}

std::vector<Key> KeysIn(std::string_view text) {
  std::vector<Key> keys;
  for (std::size_t pos = text.find("0x"); pos != std::string_view::npos && keys.size() < kMaxLookups;
       pos = text.find("0x", pos + 1)) {
    std::uint32_t manufacturer = 0, device = 0;
    const std::size_t m = ReadHex(text, pos, 4, manufacturer);
    if (m == 0 || text.substr(pos + 2 + m, 1) != "_") continue;
    const std::size_t d = ReadHex(text, pos + 3 + m, 8, device);
    if (d == 0) continue;
    const Key key{static_cast<std::uint16_t>(manufacturer), device, d <= 4};
    // A file names each chip in two sections at least.
    const bool known = std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
      return k.manufacturer == key.manufacturer && k.device == key.device && k.short_code == key.short_code;
    });
    if (!known) keys.push_back(key);
  }
  return keys;
}

struct Fixture {
  ScratchDir scratch;
  std::string types_file;

  // Every family's file name leads to the one file each run writes.
  Fixture() : types_file(scratch.dir() + FlashTypesFileName(kShortCodeFamily)) {
    for (ModelFamily family = 1; family <= kMaxModelFamily; ++family) {
      const std::filesystem::path name = scratch.dir() + FlashTypesFileName(family);
      if (!std::filesystem::exists(std::filesystem::symlink_status(name))) {
        std::filesystem::create_symlink(types_file, name);
      }
    }
  }
};

// What a chip found valid promises.
void CheckChip(const FlashChipType& chip) {
  Require(chip.kind <= FlashChipType::kNand, "known command set");
  Require(chip.write_method <= FlashChipType::kPageBuffer, "known write method");
  Require(chip.write_method != FlashChipType::kPageBuffer || chip.page_buffer_size > 0, "page buffer has a size");
  Require(!chip.description.empty(), "described");
  Require(chip.boundary_count >= 2 && chip.boundary_count <= kMaxSectorBoundaries, "sector count in range");
  Require(chip.boundaries[0] == 0, "layout starts at offset 0");
  // The last boundary, the chip size, is not checked: a layout of exactly
  // 4 GB does not fit it, and refusing one is the layout tests' business.
  for (std::uint32_t i = 1; i + 1 < chip.boundary_count; ++i) {
    Require(chip.boundaries[i - 1] < chip.boundaries[i], "sector boundaries ascending");
  }
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::Fixture fixture;
  fixture.scratch.Write(FlashTypesFileName(fuzz::kShortCodeFamily), data, size);
  const std::string dir = fixture.scratch.dir();
  for (const fuzz::Key& key : fuzz::KeysIn(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (key.short_code) {
      const FlashChipType chip(dir, fuzz::kShortCodeFamily, key.manufacturer, static_cast<std::uint16_t>(key.device));
      if (chip.valid != 0) fuzz::CheckChip(chip);
    }
    const FlashChipType chip(dir, fuzz::kLongCodeFamily, key.manufacturer, key.device);
    if (chip.valid != 0) fuzz::CheckChip(chip);
  }
  return 0;
}
