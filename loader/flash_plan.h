#pragma once
// The programming run as data, decided before a byte goes down the link:
// which sectors the walk enters and in which order, the chunks it sends into
// each, the pieces "Different Only" compares first, the reserved ranges it
// leaves alone and the ranges the read-back compares afterwards. Pure: the
// walk (sector_walk.h) and the read-back (flash_verification.h) execute it
// and keep the recovery rules (retries, rewrites, the compare's restart).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/flash_layout.h"
#include "image/mem_region.h"

namespace torvane {

struct FlashPlanOptions {
  bool different_only = false;
  // The whole chips less the reserved regions instead of the image's regions.
  bool erase_unused = false;
  std::uint32_t chunk = 0;          // bytes per write (ProgramChunkSize)
  std::uint32_t compare_chunk = 0;  // bytes per Different Only compare
  bool verify_after = false;        // the read-back after the last close
  std::uint32_t verify_chunk = 0;   // bytes per read-back compare
};

// [address, address + length) of one region, never crossing a sector.
// `offset` counts the bytes of the job's regions before it: where the
// progress stands when the piece starts.
struct FlashPiece {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::uint64_t offset = 0;
  std::size_t region = 0;  // index into FlashPlan::regions
};

constexpr bool operator==(const FlashPiece& a, const FlashPiece& b) {
  return a.address == b.address && a.length == b.length && a.offset == b.offset && a.region == b.region;
}

// One sector the walk enters, with every region's part that lies in it.
struct PlannedSector {
  std::uint32_t chip = 0;
  std::uint32_t sector = 0;
  std::uint32_t start = 0;  // the sector's first address
  std::uint32_t size = 0;
  // The open's flags: kSectorWhole when the region the walk enters the sector
  // with covers all of it, else kSectorPart.
  std::uint32_t open_flags = 0;
  // Different Only: the sector is compared before it is opened.
  bool compare_first = false;
  // Its first piece continues a region of the sector before: after that
  // sector was written, a compare here is left out.
  bool continues_region = false;
  // A reserved range lies in the sector; the walk writes around it.
  bool holds_reserved = false;
  std::vector<FlashPiece> chunks;    // the writes, in order
  std::vector<FlashPiece> compares;  // the compare pieces, empty unless compare_first
};

struct FlashPlan {
  // What the job writes: the image's regions, or with erase-unused the whole
  // chips less the reserved regions.
  std::vector<MemRegion> regions;
  // The reserved ranges inside the identified flash, which nothing writes.
  std::vector<MemRegion> skipped;
  std::vector<PlannedSector> sectors;
  // The read-back's ranges; empty when it is off.
  std::vector<MemRegion> read_back;
  std::uint64_t write_bytes = 0;      // the regions' bytes: progress' 100%
  std::uint64_t compare_bytes = 0;    // compared first (Different Only)
  std::uint64_t read_back_bytes = 0;  // compared after the last close
};

// The plan for `image_regions` (sorted, disjoint, inside the flash: checked
// by CheckDataInsideFlash before) on `flash`. Empty when an address of a
// region lies in no sector of the layout.
std::optional<FlashPlan> PlanFlash(const FlashLayout& flash, std::span<const MemRegion> image_regions,
                                   std::span<const MemRegion> reserved, const FlashPlanOptions& options);

// The regions in ranges of up to `chunk` bytes that never cross a sector, as
// the read-back and VerifyFlash compare them. Empty when an address lies in no
// sector of the layout.
std::optional<std::vector<MemRegion>> VerifyRangesOf(const FlashLayout& flash, std::span<const MemRegion> regions,
                                                     std::uint32_t chunk);

}  // namespace torvane
