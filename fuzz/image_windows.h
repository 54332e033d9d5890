#pragma once
// What the image reader targets share: a firmware buffer of small windows,
// so a run costs little, one of them ending at the top of the address
// space, where a record's last byte is one step from wrapping; and the
// promise a read that succeeded must keep.

#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "image/image_buffer.h"
#include "image/reserved_regions.h"

namespace torvane::fuzz {

struct Window {
  std::uint32_t start;
  std::uint32_t end;
};
// Low flash with the default reserved regions in it, the loaders' RAM, and
// the last 64 KB below 4 GB.
constexpr Window kWindows[] = {{0x00000000, 0x0000FFFF}, {0x40000000, 0x4003FFFF}, {0xFFFF0000, 0xFFFFFFFF}};

struct ImageFixture {
  DiscardingTraceSink trace;
  ScratchDir scratch;
  ImageBuffer image;

  explicit ImageFixture(std::span<const Window> windows = kWindows) {
    image.window_count = static_cast<std::uint32_t>(windows.size());
    for (std::uint32_t w = 0; w < image.window_count; ++w) {
      ImageWindow& win = image.windows[w];
      win.start = windows[w].start;
      win.end = windows[w].end;
      win.data.reset(new std::uint8_t[win.size()]);
    }
  }
};

inline bool InsideSomeWindow(const ImageBuffer& image, const MemRegion& r) {
  for (std::uint32_t w = 0; w < image.window_count; ++w) {
    if (image.windows[w].Contains(r.start) && image.windows[w].Contains(r.end)) return true;
  }
  return false;
}

// What a read that succeeded promises: a sorted list of disjoint, merged
// regions, each inside one window and clear of the reserved regions.
inline void CheckRegions(const ImageBuffer& image) {
  Require(image.region_count <= kMaxImageRegions, "region count within the list");
  for (std::uint32_t i = 0; i < image.region_count; ++i) {
    const MemRegion& r = image.regions[i];
    Require(r.start <= r.end, "region not inverted");
    Require(InsideSomeWindow(image, r), "region inside one window");
    for (const MemRegion& res : kDefaultReservedRegions) Require(!RegionsIntersect(r, res), "region clear of reserved");
    if (i > 0) {
      const MemRegion& prev = image.regions[i - 1];
      Require(prev.end < r.start && prev.end + 1 != r.start, "regions sorted, disjoint and merged");
    }
  }
}

}  // namespace torvane::fuzz
