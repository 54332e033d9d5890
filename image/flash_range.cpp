/*
 * Checks image regions against the identified flash devices and maps addresses onto sectors.
 * SubtractRegions cuts every removed range out of the regions through Subtract;
 * CheckDataInsideFlash passes the device address ranges as the ranges to remove, so whatever
 * survives lies outside flash. The device checks read each boundary table, whose entry at the
 * sector count is the chip size.
 */
#include "image/flash_range.h"

#include <algorithm>
#include <vector>

#include "image/flash_layout.h"
#include "image/size_text.h"
#include "platform/line_log.h"

namespace torvane {

namespace {

// Removes `d` from `r`; may split `r` in two. Returns true when `list` changed.
bool Subtract(std::vector<MemRegion>& list, std::size_t i, const MemRegion& d) {
  // Each case leaves no byte of d in r. Example: r = [0x100, 0x1FF] and d = [0x140, 0x17F] leave
  // [0x100, 0x13F] and insert [0x180, 0x1FF] after it.
  MemRegion& r = list[i];
  if (d.start >= r.start && d.end <= r.end && r.end > d.end) {
    if (r.start == d.start) {
      r.start = d.end + 1;
    } else {
      const MemRegion tail{d.end + 1, r.end};
      // r refers into list, so its end is set before the insert that may reallocate.
      r.end = d.start - 1;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
    }
    return true;
  }
  if (r.start >= d.start && r.end <= d.end) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  if (r.start < d.start && r.end >= d.start && r.end <= d.end) {
    r.end = d.start - 1;
    return true;
  }
  if (r.start > d.start && r.start <= d.end && r.end > d.end) {
    r.start = d.end + 1;
    return true;
  }
  return false;
}

const MemRegion* FirstInverted(const std::vector<MemRegion>& list) {
  for (const MemRegion& r : list) {
    if (r.end < r.start) return &r;
  }
  return nullptr;
}

}  // namespace

bool SubtractRegions(std::vector<MemRegion>& list, const std::vector<MemRegion>& remove) {
  // Checked before anything is touched, which keeps list unchanged on false.
  if (FirstInverted(list) != nullptr || FirstInverted(remove) != nullptr) return false;
  bool changed = true;
  while (changed) {
    changed = false;
    // After any change the scan restarts at the first region, because an erase or insert moved the
    // later indices.
    for (std::size_t i = 0; i < list.size() && !changed; ++i) {
      for (const MemRegion& d : remove) {
        if (Subtract(list, i, d)) {
          changed = true;
          break;
        }
      }
    }
  }
  SortRegions(list.data(), static_cast<std::uint32_t>(list.size()));
  return true;
}

bool CheckDataInsideFlash(const FlashLayout& flash, const MemRegion* list, std::uint32_t count,
                          LineLog& log) {
  std::vector<MemRegion> rest(list, list + count);
  std::vector<MemRegion> devices;
  const std::uint32_t chips = std::min(flash.chip_count, kMaxFlashDevices);
  for (std::uint32_t c = 0; c < chips; ++c) {
    devices.push_back({flash.devices[c].base_address, flash.devices[c].last_address});
  }
  if (!SubtractRegions(rest, devices)) {
    // rest is unchanged, and the subtraction failed only because one of the two lists holds an
    // inverted range, so bad is always found.
    const MemRegion* bad = FirstInverted(devices);
    if (bad == nullptr) bad = FirstInverted(rest);
    LogF(log, "ERROR : Address range ends before it starts: 0x%08lx - 0x%08lx\n", static_cast<unsigned long>(bad->start),
         static_cast<unsigned long>(bad->end));
    return false;
  }
  if (rest.empty()) return true;

  LogF(log, "ERROR : Data outside flash memory:\n");
  for (const MemRegion& r : rest) {
    LogF(log, "ERROR : 0x%08lx - 0x%08lx\n", static_cast<unsigned long>(r.start), static_cast<unsigned long>(r.end));
  }
  return false;
}

bool CheckDeviceInsideAddressSpace(const FlashDevice& device, std::uint32_t shown_code, LineLog& log) {
  const std::uint32_t size = device.boundaries[std::min(device.sector_count, kMaxSectorBoundaries - 1)];
  // Summed in 64 bits so the end cannot wrap: base 0xFFE00000 with 0x200000 bytes reaches exactly
  // 0x100000000 and passes; base 0xFFF00000 with the same size fails.
  if (static_cast<std::uint64_t>(device.base_address) + size <= 0x100000000ull) return true;
  LogF(log, "Flash chip 0x%02x/0x%04x of %s at 0x%08lx ends beyond 4 GB\n", static_cast<unsigned>(device.manufacturer_code),
       static_cast<unsigned>(shown_code), SizeText(size).c_str(), static_cast<unsigned long>(device.base_address));
  return false;
}

bool FindFlashSector(const FlashLayout& flash, std::uint32_t address, std::uint32_t* device,
                     std::uint32_t* sector) {
  const std::uint32_t chips = std::min(flash.chip_count, kMaxFlashDevices);
  for (std::uint32_t c = 0; c < chips; ++c) {
    const FlashDevice& dev = flash.devices[c];
    if (address < dev.base_address || address > dev.last_address) continue;
    const std::uint32_t offset = address - dev.base_address;
    const std::uint32_t sectors = std::min(dev.sector_count, kMaxSectorBoundaries - 1);
    // The first device whose range holds the address decides; later devices are not tried.
    if (sectors == 0 || offset >= dev.boundaries[sectors]) return false;
    // Boundaries ascend: the sector is the last s with boundary[s] <= offset.
    const auto first = dev.boundaries.begin() + 1;
    const auto last = dev.boundaries.begin() + sectors + 1;
    // The offset lies below boundaries[sectors], so a boundary above it always exists. Example:
    // boundaries 0, 0x10000, 0x20000, 0x28000 and offset 0x18000 find boundary 2, giving sector 1.
    const auto above = std::upper_bound(first, last, offset);
    *device = c;
    *sector = static_cast<std::uint32_t>(above - dev.boundaries.begin()) - 1;
    return true;
  }
  return false;
}

}  // namespace torvane
