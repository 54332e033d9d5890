#pragma once
// Image regions against the identified flash devices.

#include <cstdint>
#include <vector>

#include "image/flash_device.h"
#include "image/mem_region.h"

namespace torvane {

struct FlashLayout;
class LineLog;

// Both take the flash layout that a job's hand-over identified; each job keeps
// its own, so concurrent slots never see another slot's half-written table.

// True when every byte of the listed regions lies inside one of the identified
// flash devices. Otherwise logs "ERROR : Data outside flash memory:" and one
// "ERROR : 0x%08lx - 0x%08lx" line per piece outside, and returns false. A
// device or region that ends before it starts is logged and gives false.
bool CheckDataInsideFlash(const FlashLayout& flash, const MemRegion* list, std::uint32_t count,
                          LineLog& log);

// Removes every range of `remove` from the regions of `list` (splitting
// regions where a range lies inside one) and sorts what is left by start.
// False, with `list` unchanged, when a range of either ends before it starts
// (such a range would split a region without end).
bool SubtractRegions(std::vector<MemRegion>& list, const std::vector<MemRegion>& remove);

// True when the identified device (base address and sector boundaries) ends
// inside the 32-bit address space. Otherwise logs "Flash chip 0x%02x/0x%04x of
// %s at 0x%08lx ends beyond 4 GB" with its manufacturer code, `shown_code`
// (the device code as the hand-over shows it), its size and base, and
// returns false.
bool CheckDeviceInsideAddressSpace(const FlashDevice& device, std::uint32_t shown_code, LineLog& log);

// Device and sector index holding `address`; false when no identified device
// holds it or it lies past the device's last sector boundary.
bool FindFlashSector(const FlashLayout& flash, std::uint32_t address, std::uint32_t* device,
                     std::uint32_t* sector);

}  // namespace torvane
