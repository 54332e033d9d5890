/*
 * Operations on closed address ranges: size, intersection, sort by start, joining of adjacent
 * entries and a pairwise overlap check. Lists are plain arrays with a separate count and are
 * changed in place; joining needs a list already sorted by start and shrinks the count.
 */
#include "image/mem_region.h"

#include <utility>

namespace torvane {

std::uint32_t RegionSize(const MemRegion& r) { return r.end - r.start + 1; }

// The third test catches b covering a entirely: with a = [10, 20] and b = [5, 30], neither end of
// b lies inside a.
bool RegionsIntersect(const MemRegion& a, const MemRegion& b) {
  const bool a_holds_b_start = b.start >= a.start && b.start <= a.end;
  const bool a_holds_b_end = b.end >= a.start && b.end <= a.end;
  const bool b_holds_a = a.start >= b.start && a.end <= b.end;
  return a_holds_b_start || a_holds_b_end || b_holds_a;
}

void MergeTouchingRegions(MemRegion* list, std::uint32_t* count) {
  // One forward pass does what restarting the scan after every join does: a
  // joined region is compared with its new neighbour before moving on.
  if (*count < 2) return;
  std::uint32_t out = 0;
  for (std::uint32_t i = 1; i < *count; ++i) {
    // The 0xFFFFFFFF test keeps end + 1 from wrapping to 0. Only exact neighbours join: [0, 0xFF]
    // and [0x100, 0x1FF] become [0, 0x1FF], while overlapping entries stay apart.
    if (list[out].end != 0xFFFFFFFFu && list[out].end + 1 == list[i].start) {
      list[out].end = list[i].end;
    } else {
      list[++out] = list[i];
    }
  }
  *count = out + 1;
}

// Bubble sort: stable for equal starts, and a no-op for count 0 or 1.
void SortRegions(MemRegion* list, std::uint32_t count) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (std::uint32_t i = 1; i < count; ++i) {
      if (list[i].start < list[i - 1].start) {
        std::swap(list[i], list[i - 1]);
        swapped = true;
      }
    }
  }
}

ResultCode CheckRegionsDisjoint(const MemRegion* list, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t j = i + 1; j < count; ++j) {
      if (RegionsIntersect(list[i], list[j])) return ERR_RANGES_OVERLAP;
    }
  }
  return SUCCESS;
}

}  // namespace torvane
