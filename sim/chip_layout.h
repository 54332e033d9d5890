#pragma once
// The handset's own view of its flash chips: codes, kind, write method and the
// sector layout, read from the same chip types files the station reads, with a
// small reader of its own (the handset side shares no parsing with the station).

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::sim {

enum class ChipKind : std::uint32_t { kAmd = 0, kIntel = 1, kNand = 2 };

struct SimChip {
  ChipKind kind = ChipKind::kAmd;
  std::uint16_t manufacturer = 0;
  std::uint32_t device = 0;        // 16-bit code in family 0, 32-bit elsewhere
  std::uint32_t base = 0;          // first address of the chip
  std::uint32_t write_method = 0;  // 0 standard, 1 unlockbypass, 2 pagebuffer
  std::uint32_t page_buffer = 0;
  std::vector<std::uint32_t> boundaries;  // offsets from base; front 0, back = size

  std::uint32_t Size() const { return boundaries.empty() ? 0 : boundaries.back(); }
  std::uint32_t SectorCount() const {
    return boundaries.empty() ? 0 : static_cast<std::uint32_t>(boundaries.size() - 1);
  }
};

// File name and key text of a chip in the given model family (0..6).
std::string ChipTypesFileName(int family);
std::string ChipTypesKey(int family, std::uint16_t manufacturer, std::uint32_t device);

// Parses a layout text such as "8*8,64*127" (sizes in KB) into boundaries.
// Returns false on anything but digits, "*" and ",", on empty entries or on
// more than 4095 sectors.
bool ParseChipLayout(const std::string& text, std::vector<std::uint32_t>* boundaries);

// Fills kind, write method, page buffer and boundaries of `chip` from the
// types file of `family` in `dir` (with trailing separator or empty). The
// codes must already be set. On failure `error` says why.
bool LoadChipFromTypes(const std::string& dir, int family, SimChip* chip, std::string* error);

}  // namespace torvane::sim
