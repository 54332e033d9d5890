#pragma once
// Memory that must never be written: the reserved regions of a handset model.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "image/mem_region.h"

namespace torvane {

inline constexpr std::uint32_t kMaxReservedRegions = 50;

// The reserved regions every handset has unless its model says otherwise.
inline constexpr std::array<MemRegion, 2> kDefaultReservedRegions{{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}};

struct ReservedRegions {
  std::uint32_t count = 0;
  std::array<MemRegion, kMaxReservedRegions> list{};

  // Keeps the first kMaxReservedRegions of `regions`.
  void Set(std::span<const MemRegion> regions) {
    count = static_cast<std::uint32_t>(std::min<std::size_t>(regions.size(), kMaxReservedRegions));
    std::copy_n(regions.begin(), count, list.begin());
  }
  std::span<const MemRegion> view() const { return {list.data(), count}; }
};

}  // namespace torvane
