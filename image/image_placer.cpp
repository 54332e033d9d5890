/*
 * Places record bytes into an image buffer's windows while tracking the filled regions. An
 * ImagePlacer remembers the current window and one open region; Place and PlaceUpTo check that the
 * bytes lie in an allocated window, extend or close the open region through Track, and hand back
 * the host address to write at. Finish must follow the last record to add the open region to the
 * list.
 */
#include "image/image_placer.h"

#include <algorithm>
#include <cstring>

#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

}  // namespace

bool ImagePlacer::EnterWindow(std::uint32_t address, unsigned long position) {
  const ImageWindow& current = target_.windows[window_];
  // The current window is tried first, so consecutive records in one window skip the scan.
  if (current.Contains(address) && current.data) return true;
  // A window without memory is skipped even when it covers the address.
  for (std::uint32_t w = 0; w < target_.window_count; ++w) {
    if (target_.windows[w].Contains(address) && target_.windows[w].data) {
      window_ = w;
      return true;
    }
  }
  Trace("%s %lu: Address outside buffers ! 0x%08lx\n", where_, position, static_cast<ulong>(address));
  return false;
}

ResultCode ImagePlacer::CloseRegion(unsigned long position) {
  const std::uint32_t k = AddRegion(start_, end_, target_);
  // Any index other than 0 names the later region of an overlapping pair.
  if (k == kAddRegionFull) return ERR_TOO_MANY_RANGES;
  if (k != 0) {
    const MemRegion& a = target_.regions[k - 1];
    const MemRegion& b = target_.regions[k];
    Trace("%s %lu: Overlapping address ranges: 0x%08lx-0x%08lx, 0x%08lx-0x%08lx!\n", where_, position,
          static_cast<ulong>(a.start), static_cast<ulong>(a.end), static_cast<ulong>(b.start),
          static_cast<ulong>(b.end));
    return ERR_BAD_SREC_ADDR;
  }
  return SUCCESS;
}

// Regions are closed only when the data jumps: a file of records in address
// order costs one list insertion per gap, not one per record.
ResultCode ImagePlacer::Track(std::uint32_t address, std::uint32_t last, unsigned long position) {
  if (!open_) {
    open_ = true;
    start_ = address;
  } else if (end_ == 0xFFFFFFFFu || address != end_ + 1) {
    if (ResultCode rc = CloseRegion(position); rc != SUCCESS) return rc;
    start_ = address;
    // A full list could not take the new region later, so this is reported now.
    if (target_.region_count >= kMaxImageRegions) return ERR_TOO_MANY_RANGES;
  }
  end_ = last;
  return SUCCESS;
}

ResultCode ImagePlacer::Place(std::uint32_t address, std::uint32_t bytes, unsigned long position,
                              std::uint8_t*& dest) {
  if (!EnterWindow(address, position)) return ERR_BAD_SREC_ADDR;
  const ImageWindow& win = target_.windows[window_];
  // In 64 bits, so 0xFFFFFFF0 with 0x20 bytes cannot wrap below the window end.
  const std::uint64_t last = static_cast<std::uint64_t>(address) + bytes - 1;
  if (last > win.end) {
    Trace("%s %lu: Data beyond the end of buffer ! 0x%08lx\n", where_, position, static_cast<ulong>(last));
    return ERR_BAD_SREC_ADDR;
  }
  if (ResultCode rc = Track(address, static_cast<std::uint32_t>(last), position); rc != SUCCESS) return rc;
  dest = win.data.get() + (address - win.start);
  return SUCCESS;
}

ResultCode ImagePlacer::PlaceUpTo(std::uint32_t address, std::uint64_t bytes, unsigned long position,
                                  std::uint8_t*& dest, std::uint32_t& placed) {
  if (!EnterWindow(address, position)) return ERR_BAD_SREC_ADDR;
  const ImageWindow& win = target_.windows[window_];
  const std::uint64_t room = static_cast<std::uint64_t>(win.end) - address + 1;
  // The address lies in the window, so placed is at least 1. Example: window end 0x1FFFF, address
  // 0x1FFF0, 0x40 bytes asked: 16 are placed.
  placed = static_cast<std::uint32_t>(std::min(bytes, room));
  if (ResultCode rc = Track(address, address + (placed - 1), position); rc != SUCCESS) return rc;
  dest = win.data.get() + (address - win.start);
  return SUCCESS;
}

ResultCode ImagePlacer::Finish(unsigned long position) {
  if (!open_) return SUCCESS;
  // Cleared first, so a second Finish returns SUCCESS without adding the region again.
  open_ = false;
  return CloseRegion(position);
}

void EraseWindows(ImageBuffer& target) {
  for (std::uint32_t w = 0; w < target.window_count; ++w) {
    ImageWindow& win = target.windows[w];
    if (win.data) std::memset(win.data.get(), 0xFF, win.size());
  }
}

void TraceImageRegions(const ImageBuffer& target, const char* file_kind) {
  if (target.region_count == 1) {
    Trace("There is 1 memory region in the %s:\n", file_kind);
  } else {
    Trace("There are %u memory regions in the %s:\n", static_cast<unsigned>(target.region_count), file_kind);
  }
  for (std::uint32_t i = 0; i < target.region_count; ++i) {
    const MemRegion& r = target.regions[i];
    Trace("\t\t%2d: 0x%08lx - 0x%08lx = %10lu Bytes\n", static_cast<int>(i + 1), static_cast<ulong>(r.start),
          static_cast<ulong>(r.end), static_cast<ulong>(RegionSize(r)));
  }
}

ResultCode CheckReservedRegions(std::span<const MemRegion> reserved, const ImageBuffer& target) {
  for (const MemRegion& res : reserved) {
    for (std::uint32_t i = 0; i < target.region_count; ++i) {
      const MemRegion& img = target.regions[i];
      // The first reserved range touching any image region ends the check; an empty reserved list
      // always passes.
      if (RegionsIntersect(res, img)) {
        Trace("Attempt to write to reserved region 0x%lx - 0x%lx (0x%lx - 0x%lx)\n", static_cast<ulong>(res.start),
              static_cast<ulong>(res.end), static_cast<ulong>(img.start), static_cast<ulong>(img.end));
        return ERR_BAD_SREC_ADDR;
      }
    }
  }
  return SUCCESS;
}

}  // namespace torvane
