#pragma once
// One flash chip of the handset as the hand-over identified it.

#include <array>
#include <cstdint>

namespace torvane {

constexpr std::uint32_t kMaxFlashDevices = 4;
// Room for the sector boundaries: up to 4095 sectors plus the end offset.
constexpr std::uint32_t kMaxSectorBoundaries = 4096;

struct FlashDevice {
  std::uint16_t manufacturer_code = 0;
  std::uint16_t device_code = 0;
  std::uint16_t command_set = 0;      // 0 amd, 1 intel, 2 nand
  std::uint16_t write_algorithm = 0;  // 0 standard, 1 unlockbypass, 2 pagebuffer
  std::uint16_t page_buffer_size = 0;
  std::uint32_t long_device_code = 0;
  std::uint32_t sector_count = 0;
  std::uint32_t base_address = 0;
  std::uint32_t last_address = 0;  // base + chip size - 1
  // Offsets from the base: [0] = 0, [sector_count] = chip size.
  std::array<std::uint32_t, kMaxSectorBoundaries> boundaries{};
};

}  // namespace torvane
