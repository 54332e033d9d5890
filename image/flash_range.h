#pragma once
// Image regions against the identified flash devices.

#include <cstdint>
#include <vector>

#include "image/mem_region.h"

namespace torvane {

struct FlashLayout;
class LineLog;

// Both take the flash layout that a job's hand-over identified; each job keeps
// its own, so concurrent slots never see another slot's half-written table.

// True when every byte of the listed regions lies inside one of the identified
// flash devices. Otherwise logs "ERROR : Data outside flash memory:" and one
// "ERROR : 0x%08lx - 0x%08lx" line per piece outside, and returns false.
bool CheckDataInsideFlash(const FlashLayout& flash, const MemRegion* list, std::uint32_t count,
                          LineLog& log);

// Removes every range of `remove` from the regions of `list` (splitting
// regions where a range lies inside one) and sorts what is left by start.
void SubtractRegions(std::vector<MemRegion>& list, const std::vector<MemRegion>& remove);

// Device and sector index holding `address`; false when no identified device
// holds it or it lies past the device's last sector boundary.
bool FindFlashSector(const FlashLayout& flash, std::uint32_t address, std::uint32_t* device,
                     std::uint32_t* sector);

}  // namespace torvane
