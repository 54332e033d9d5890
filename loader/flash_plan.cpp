/*
 * Turns the identified flash layout and the regions to write into a FlashPlan before any data is
 * sent. PlanFlash picks the regions (the image's, or whole chips less reserved ranges), walks each
 * address through SectorAt, merges consecutive parts of one sector into a PlannedSector, and cuts
 * them into write and compare pieces that carry a running progress offset. VerifyRangesOf splits
 * the same regions into read-back ranges bounded by chunk and sector. All sizes and ends are
 * computed in 64 bits so a region reaching 0xFFFFFFFF does not wrap.
 */
#include "loader/flash_plan.h"

#include <algorithm>
#include <limits>

#include "image/flash_range.h"
#include "loader/flash_commands.h"

namespace torvane {

namespace {

// Sizes in 64 bits: a region over the whole address space has 2^32 bytes.
std::uint64_t Bytes(const MemRegion& r) { return std::uint64_t{r.end} - r.start + 1; }

// One sector found for an address: its chip, index, first address and size.
struct SectorSpot {
  std::uint32_t chip = 0;
  std::uint32_t sector = 0;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  // 64 bits because the last sector can end at 2^32.
  std::uint64_t end() const { return std::uint64_t{start} + size; }
};

std::optional<SectorSpot> SectorAt(const FlashLayout& flash, std::uint64_t address) {
  SectorSpot spot;
  // Addresses past 32 bits lie in no sector; FindFlashSector gives the chip and sector index.
  if (address > std::numeric_limits<std::uint32_t>::max() ||
      !FindFlashSector(flash, static_cast<std::uint32_t>(address), &spot.chip, &spot.sector)) {
    return std::nullopt;
  }
  const FlashDevice& dev = flash.devices[spot.chip];
  // The sector spans from its boundary to the next one, offset by the chip's base.
  spot.start = dev.base_address + dev.boundaries[spot.sector];
  spot.size = dev.boundaries[spot.sector + 1] - dev.boundaries[spot.sector];
  return spot;
}

// [address, end) in pieces of up to `chunk` bytes (0: one piece).
void Cut(std::vector<FlashPiece>& out, std::uint64_t address, std::uint64_t end, std::uint32_t chunk,
         std::uint64_t offset, std::size_t region) {
  while (address < end) {
    // [0x1000, 0x3800) with chunk 0x1000 gives pieces of 0x1000, 0x1000 and 0x800 at offsets o,
    // o+0x1000, o+0x2000; the caller advances its own offset.
    const std::uint64_t length = chunk > 0 ? std::min<std::uint64_t>(end - address, chunk) : end - address;
    out.push_back({static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length), offset, region});
    address += length;
    offset += length;
  }
}

// The whole address range of each identified chip with the reserved regions taken out.
std::vector<MemRegion> ChipsLessReserved(const FlashLayout& flash, std::span<const MemRegion> reserved) {
  std::vector<MemRegion> chips;
  // The count is capped at the device table size.
  for (std::uint32_t c = 0; c < std::min(flash.chip_count, kMaxFlashDevices); ++c) {
    chips.push_back({flash.devices[c].base_address, flash.devices[c].last_address});
  }
  SubtractRegions(chips, std::vector<MemRegion>(reserved.begin(), reserved.end()));
  return chips;
}

// Each reserved range clipped to each chip, sorted by start.
std::vector<MemRegion> ReservedInsideFlash(const FlashLayout& flash, std::span<const MemRegion> reserved) {
  std::vector<MemRegion> inside;
  for (const MemRegion& r : reserved) {
    for (std::uint32_t c = 0; c < std::min(flash.chip_count, kMaxFlashDevices); ++c) {
      const FlashDevice& dev = flash.devices[c];
      const MemRegion part{std::max(r.start, dev.base_address), std::min(r.end, dev.last_address)};
      // Drops inverted reserved ranges and parts that miss the chip.
      if (r.start <= r.end && part.start <= part.end) inside.push_back(part);
    }
  }
  std::sort(inside.begin(), inside.end(), [](const MemRegion& a, const MemRegion& b) { return a.start < b.start; });
  return inside;
}

}  // namespace

std::optional<std::vector<MemRegion>> VerifyRangesOf(const FlashLayout& flash, std::span<const MemRegion> regions,
                                                     std::uint32_t chunk) {
  std::vector<MemRegion> ranges;
  for (const MemRegion& region : regions) {
    std::uint64_t address = region.start;
    const std::uint64_t end = address + Bytes(region);
    while (address < end) {
      const std::optional<SectorSpot> spot = SectorAt(flash, address);
      if (!spot) return std::nullopt;
      // A range ends at the chunk, the region's end or the sector's end, whichever comes first: at
      // 0x1F000 with chunk 0x4000 and a sector ending at 0x20000 it takes 0x1000.
      std::uint64_t length = chunk > 0 ? std::min<std::uint64_t>(end - address, chunk) : end - address;
      length = std::min(length, spot->end() - address);
      // Ranges hold inclusive ends.
      ranges.push_back({static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address + length - 1)});
      address += length;
    }
  }
  return ranges;
}

std::optional<FlashPlan> PlanFlash(const FlashLayout& flash, std::span<const MemRegion> image_regions,
                                   std::span<const MemRegion> reserved, const FlashPlanOptions& options) {
  FlashPlan plan;
  // With erase-unused the image's regions are not used at all.
  plan.regions = options.erase_unused ? ChipsLessReserved(flash, reserved)
                                      : std::vector<MemRegion>(image_regions.begin(), image_regions.end());
  plan.skipped = ReservedInsideFlash(flash, reserved);

  // Runs across all regions, so each piece's offset is the bytes planned before it.
  std::uint64_t offset = 0;
  for (std::size_t r = 0; r < plan.regions.size(); ++r) {
    const MemRegion& region = plan.regions[r];
    std::uint64_t address = region.start;
    const std::uint64_t end = address + Bytes(region);
    while (address < end) {
      const std::optional<SectorSpot> spot = SectorAt(flash, address);
      if (!spot) return std::nullopt;
      // Only the last planned sector is checked, so regions that share a sector follow each other
      // and the later one adds its pieces there.
      const bool same =
          !plan.sectors.empty() && plan.sectors.back().chip == spot->chip && plan.sectors.back().sector == spot->sector;
      if (!same) {
        PlannedSector s;
        s.chip = spot->chip;
        s.sector = spot->sector;
        s.start = spot->start;
        s.size = spot->size;
        // The region entering the sector must cover it from its first to its last address to be
        // whole.
        const bool whole = region.start <= spot->start && region.end >= spot->end() - 1;
        s.open_flags = whole ? kSectorWhole : kSectorPart;
        s.compare_first = options.different_only;
        // True when the region began in an earlier sector.
        s.continues_region = address != region.start;
        // Inclusive reserved ends overlap the half-open sector [start, end).
        s.holds_reserved = std::any_of(plan.skipped.begin(), plan.skipped.end(), [&](const MemRegion& k) {
          return k.start < spot->end() && k.end >= spot->start;
        });
        plan.sectors.push_back(std::move(s));
      }
      PlannedSector& sector = plan.sectors.back();
      // The part in this sector ends at the region's end or the sector's end.
      const std::uint64_t part_end = std::min(end, spot->end());
      Cut(sector.chunks, address, part_end, options.chunk, offset, r);
      // The compare pieces cover the same bytes as the writes, cut at the compare chunk.
      if (sector.compare_first) Cut(sector.compares, address, part_end, options.compare_chunk, offset, r);
      offset += part_end - address;
      address = part_end;
    }
  }
  // All planned bytes, the progress' total.
  plan.write_bytes = offset;
  plan.compare_bytes = options.different_only ? offset : 0;

  if (options.verify_after) {
    // Built from plan.regions, so erase-unused reads back the whole chips less the reserved
    // ranges; an address outside the layout voids the plan.
    std::optional<std::vector<MemRegion>> ranges = VerifyRangesOf(flash, plan.regions, options.verify_chunk);
    if (!ranges) return std::nullopt;
    plan.read_back = std::move(*ranges);
    for (const MemRegion& range : plan.read_back) plan.read_back_bytes += Bytes(range);
  }
  return plan;
}

}  // namespace torvane
