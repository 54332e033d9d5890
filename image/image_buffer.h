#pragma once
// The host-side copy of what is written to one target address space: up to 4
// windows of target addresses backed by host memory, and the sorted, merged
// list of regions that the image fills.

#include <array>
#include <cstdint>
#include <memory>

#include "image/mem_region.h"

namespace torvane {

constexpr std::uint32_t kMaxImageWindows = 4;
constexpr std::uint32_t kMaxImageRegions = 1024;
// Each loader image gets one window of this size at its base address.
constexpr std::uint32_t kLoaderWindowSize = 0x20000;

struct ImageWindow {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // inclusive
  std::unique_ptr<std::uint8_t[]> data;  // end - start + 1 bytes once allocated

  std::uint32_t size() const { return end - start + 1; }
  bool Contains(std::uint32_t address) const { return address >= start && address <= end; }
};

struct ImageBuffer {
  std::uint32_t window_count = 0;
  std::array<ImageWindow, kMaxImageWindows> windows;
  std::uint32_t region_count = 0;
  std::array<MemRegion, kMaxImageRegions> regions{};

  // Index of the first window holding `address`, or -1.
  int FindWindow(std::uint32_t address) const;
  // Host pointer to the byte at `address`, or nullptr when no allocated window holds it.
  const std::uint8_t* HostAddress(std::uint32_t address) const;
};

// Returned by AddRegion when the list is full and nothing was inserted.
constexpr std::uint32_t kAddRegionFull = 0xFFFFFFFFu;

// Inserts [start, end] before the first region that starts at or after it,
// then returns the index k (>= 1) of the later region of the first
// intersecting pair k-1, k (the inserted region stays in the list), or 0 after
// merging touching regions. kAddRegionFull when the list already holds
// kMaxImageRegions entries.
std::uint32_t AddRegion(std::uint32_t start, std::uint32_t end, ImageBuffer& buffer);

// The three buffers a platform definition lays out.
struct PlatformImages {
  ImageBuffer& setup_loader;
  ImageBuffer& flash_loader;
  ImageBuffer& firmware;
};

// Allocates the window memory of the setup loader, flash loader and firmware
// buffers. On any failure frees what was allocated in all three and returns
// false (the caller reports ERR_NOMEM).
bool AllocateImageBuffers(const PlatformImages& images);
void FreeImageBuffers(const PlatformImages& images);

}  // namespace torvane
