#pragma once
// Deterministic sample firmware images for the demo, the tests and the
// benchmarks, so that no large image is kept in the repository.

#include <cstdint>
#include <string>
#include <vector>

#include "image/mem_region.h"

namespace torvane {

struct SampleImageOptions {
  std::uint32_t total_bytes = 4u << 20;  // data bytes over all regions
  std::uint32_t seed = 1;
  std::uint32_t record_bytes = 32;       // data bytes per S3 record
  // Where the image may lie: the regions are spread over [0, span).
  std::uint32_t span = 16u << 20;
  std::uint32_t first_block = 0x10000;  // start of the blocks after the boot block
  std::uint32_t gap_unit = 0x1000;      // gaps are 1 to 16 units
};

struct SampleImage {
  std::vector<MemRegion> regions;           // sorted, disjoint, not touching
  std::vector<std::uint8_t> flat;           // bytes of [0, span), 0xFF outside regions
  std::string srecords;                     // the S-record text (S0, S3..., S7), CR LF line ends
};

// The regions avoid the default reserved regions (0x2000-0x3FFF, 0x8000-0x9FFF):
// a small boot block below 0x2000, then several blocks with gaps. Data is
// pseudo-random with runs of 0xFF, as real images have.
SampleImage MakeSampleImage(const SampleImageOptions& options);

}  // namespace torvane
