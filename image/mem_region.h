#pragma once
// Closed ranges of 32-bit target addresses and the utilities that keep region
// lists sorted, disjoint and merged.

#include <cstdint>

#include "image/result_code.h"

namespace torvane {

struct MemRegion {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // inclusive
};

constexpr bool operator==(const MemRegion& a, const MemRegion& b) {
  return a.start == b.start && a.end == b.end;
}

// end - start + 1; 0 for the full 4 GB range, which no image can hold.
std::uint32_t RegionSize(const MemRegion& r);

// True when the closed ranges share at least one address.
bool RegionsIntersect(const MemRegion& a, const MemRegion& b);

// Joins neighbours where one ends right before the next starts; the list must
// be sorted by start.
void MergeTouchingRegions(MemRegion* list, std::uint32_t* count);

// Ascending by start.
void SortRegions(MemRegion* list, std::uint32_t count);

// ERR_RANGES_OVERLAP when any two entries intersect, else SUCCESS.
ResultCode CheckRegionsDisjoint(const MemRegion* list, std::uint32_t count);

}  // namespace torvane
