#pragma once
// The flash facts a hand-over learns from the flash loader.

#include <array>
#include <cstdint>

#include "image/flash_device.h"

namespace torvane {

inline constexpr std::uint32_t kTransferSpeedCount = 5;

struct FlashLayout {
  std::uint32_t chip_count = 0;
  std::array<FlashDevice, kMaxFlashDevices> devices{};
  std::uint32_t total_sectors = 0;
  std::uint32_t total_bytes = 0;
  std::uint32_t max_tx_size = 0;
  std::uint32_t max_rx_size = 0;
  std::array<std::uint32_t, kTransferSpeedCount> speeds{};
};

}  // namespace torvane
