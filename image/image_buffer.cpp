/*
 * Looks up host memory for target addresses, keeps the sorted region list, and allocates or frees
 * the window memory of a platform's three buffers.
 */
#include "image/image_buffer.h"

#include <new>


namespace torvane {

int ImageBuffer::FindWindow(std::uint32_t address) const {
  for (std::uint32_t w = 0; w < window_count; ++w) {
    if (windows[w].Contains(address)) return static_cast<int>(w);
  }
  return -1;
}

const std::uint8_t* ImageBuffer::HostAddress(std::uint32_t address) const {
  const int w = FindWindow(address);
  // A window holding the address but lacking memory gives nullptr; later windows are not searched.
  if (w < 0 || !windows[static_cast<std::size_t>(w)].data) return nullptr;
  const ImageWindow& win = windows[static_cast<std::size_t>(w)];
  return win.data.get() + (address - win.start);
}

std::uint32_t AddRegion(std::uint32_t start, std::uint32_t end, ImageBuffer& buffer) {
  // Checked first, so the shift below writes list[region_count] in bounds.
  if (buffer.region_count >= kMaxImageRegions) return kAddRegionFull;
  MemRegion* list = buffer.regions.data();
  std::uint32_t i = 0;
  while (i < buffer.region_count && list[i].start < start) ++i;
  for (std::uint32_t k = buffer.region_count; k > i; --k) list[k] = list[k - 1];
  list[i] = MemRegion{start, end};
  ++buffer.region_count;
  for (std::uint32_t k = 1; k < buffer.region_count; ++k) {
    // On an intersection the new region stays in the list unmerged, and the caller reports the
    // pair.
    if (RegionsIntersect(list[k - 1], list[k])) return k;
  }
  MergeTouchingRegions(list, &buffer.region_count);
  return 0;
}

namespace {

bool AllocateWindows(ImageBuffer& buffer) {
  for (std::uint32_t w = 0; w < buffer.window_count; ++w) {
    ImageWindow& win = buffer.windows[w];
    // Freed before the bounds check, so a failed window never keeps earlier memory.
    win.data.reset();
    if (win.end < win.start) return false;
    win.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(win.end - win.start) + 1]);
    if (!win.data) return false;
  }
  return true;
}

void FreeWindows(ImageBuffer& buffer) {
  for (ImageWindow& win : buffer.windows) win.data.reset();
}

}  // namespace

bool AllocateImageBuffers(const PlatformImages& images) {
  if (AllocateWindows(images.setup_loader) && AllocateWindows(images.flash_loader) &&
      AllocateWindows(images.firmware)) {
    return true;
  }
  // Later buffers may never have been tried; freeing them still works because reset on an empty
  // pointer does nothing.
  FreeImageBuffers(images);
  return false;
}

void FreeImageBuffers(const PlatformImages& images) {
  FreeWindows(images.setup_loader);
  FreeWindows(images.flash_loader);
  FreeWindows(images.firmware);
}

}  // namespace torvane
