// The flash plan from layout, regions, reserved regions and options, with no
// loader: which sectors the walk enters, their chunks and compare pieces, the
// ranges the read-back compares and the totals.

#include "loader/flash_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/flash_commands.h"

namespace torvane {
namespace {

struct Chip {
  std::uint32_t base;
  std::vector<std::uint32_t> sector_sizes;
};

FlashLayout Layout(const std::vector<Chip>& chips) {
  FlashLayout layout;
  layout.chip_count = static_cast<std::uint32_t>(chips.size());
  for (std::size_t c = 0; c < chips.size(); ++c) {
    FlashDevice& dev = layout.devices[c];
    dev.base_address = chips[c].base;
    dev.sector_count = static_cast<std::uint32_t>(chips[c].sector_sizes.size());
    for (std::size_t s = 0; s < chips[c].sector_sizes.size(); ++s) {
      dev.boundaries[s + 1] = dev.boundaries[s] + chips[c].sector_sizes[s];
    }
    dev.last_address = dev.base_address + dev.boundaries[dev.sector_count] - 1;
  }
  return layout;
}

std::string Pieces(const std::vector<FlashPiece>& pieces) {
  std::string text;
  for (const FlashPiece& p : pieces) {
    char piece[32];
    std::snprintf(piece, sizeof piece, " 0x%x+%u", static_cast<unsigned>(p.address), static_cast<unsigned>(p.length));
    text += piece;
  }
  return text;
}

// "0/1 part continues: 0x1000+768 0x1300+768 | 0x1000+1536": the sector, the
// open's flags, its other flags, its chunks and (after "|") its compares.
std::vector<std::string> Sectors(const FlashPlan& plan) {
  std::vector<std::string> lines;
  for (const PlannedSector& s : plan.sectors) {
    std::string line = std::to_string(s.chip) + "/" + std::to_string(s.sector);
    line += s.open_flags == kSectorWhole ? " whole" : s.open_flags == kSectorPart ? " part" : " ?";
    if (s.compare_first) line += " compare";
    if (s.continues_region) line += " continues";
    if (s.holds_reserved) line += " reserved";
    line += ":" + Pieces(s.chunks);
    if (!s.compares.empty()) line += " |" + Pieces(s.compares);
    lines.push_back(line);
  }
  return lines;
}

// What every plan keeps: each piece lies in its sector and its region, the
// offsets count the bytes before it, and the compares cover what the chunks
// cover.
void ExpectPiecesInPlace(const FlashPlan& plan) {
  std::uint64_t offset = 0;
  for (const PlannedSector& s : plan.sectors) {
    const std::uint64_t compared_from = offset;
    for (const FlashPiece& p : s.chunks) {
      EXPECT_EQ(p.offset, offset) << std::hex << p.address;
      EXPECT_GE(p.address, s.start);
      EXPECT_LE(std::uint64_t{p.address} + p.length, std::uint64_t{s.start} + s.size);
      ASSERT_LT(p.region, plan.regions.size());
      EXPECT_GE(p.address, plan.regions[p.region].start);
      EXPECT_LE(p.address + p.length - 1, plan.regions[p.region].end);
      offset += p.length;
    }
    std::uint64_t compared = compared_from;
    for (const FlashPiece& p : s.compares) {
      EXPECT_EQ(p.offset, compared) << std::hex << p.address;
      compared += p.length;
    }
    if (s.compare_first) {
      EXPECT_EQ(compared, offset);
    }
  }
  EXPECT_EQ(offset, plan.write_bytes);
}

struct PlanCase {
  const char* what;
  std::vector<Chip> chips;
  std::vector<MemRegion> image;
  std::vector<MemRegion> reserved;
  FlashPlanOptions options;
  std::vector<MemRegion> regions;  // what the job writes
  std::vector<std::string> sectors;
  std::vector<MemRegion> skipped;
  std::vector<MemRegion> read_back;
  std::uint64_t write_bytes, compare_bytes, read_back_bytes;
};

TEST(FlashPlanTest, SectorsChunksComparesAndReadBackRanges) {
  const std::vector<Chip> four_4k = {{0, {0x1000, 0x1000, 0x1000, 0x1000}}};
  // Three regions in sector 0 with gaps between them; the third runs on into
  // sector 1.
  const std::vector<MemRegion> three = {{0x100, 0x3FF}, {0x800, 0xBFF}, {0xE00, 0x15FF}};
  const FlashPlanOptions plain{.chunk = 0x300, .compare_chunk = 0x800, .verify_chunk = 0x800};
  const FlashPlanOptions compared{
      .different_only = true, .chunk = 0x300, .compare_chunk = 0x800, .verify_after = true, .verify_chunk = 0x800};
  const PlanCase cases[] = {
      {"several regions in a sector, a gap, no compare, no read-back",
       four_4k, three, {}, plain, three,
       {"0/0 part: 0x100+768 0x800+768 0xb00+256 0xe00+512", "0/1 part continues: 0x1000+768 0x1300+768"},
       {}, {}, 3840, 0, 0},
      {"different only and the read-back",
       four_4k, three, {}, compared, three,
       {"0/0 part compare: 0x100+768 0x800+768 0xb00+256 0xe00+512 | 0x100+768 0x800+1024 0xe00+512",
        "0/1 part compare continues: 0x1000+768 0x1300+768 | 0x1000+1536"},
       {}, {{0x100, 0x3FF}, {0x800, 0xBFF}, {0xE00, 0xFFF}, {0x1000, 0x15FF}}, 3840, 3840, 3840},
      // The image reader left the reserved bytes out; one reserved region
      // lies beyond the flash.
      {"a reserved region inside a sector",
       four_4k, {{0x100, 0x2FF}, {0x900, 0xAFF}}, {{0x400, 0x7FF}, {0x10000, 0x1FFFF}}, plain,
       {{0x100, 0x2FF}, {0x900, 0xAFF}},
       {"0/0 part reserved: 0x100+512 0x900+512"},
       {{0x400, 0x7FF}}, {}, 1024, 0, 0},
      {"erase unused: the chip less a reserved sector",
       four_4k, {{0x100, 0x1FF}}, {{0x1000, 0x1FFF}},
       {.erase_unused = true, .chunk = 0x800, .verify_after = true, .verify_chunk = 0x1000},
       {{0x0, 0xFFF}, {0x2000, 0x3FFF}},
       {"0/0 whole: 0x0+2048 0x800+2048", "0/2 whole: 0x2000+2048 0x2800+2048",
        "0/3 whole continues: 0x3000+2048 0x3800+2048"},
       {{0x1000, 0x1FFF}}, {{0x0, 0xFFF}, {0x2000, 0x2FFF}, {0x3000, 0x3FFF}}, 12288, 0, 12288},
      // The second chip's sectors are of two sizes; the region covers its
      // first sector whole.
      {"an image crossing from one chip into the next",
       {{0, {0x1000, 0x1000}}, {0x2000, {0x800, 0x800, 0x1000}}}, {{0x1800, 0x2BFF}}, {},
       {.chunk = 0x600, .verify_after = true, .verify_chunk = 0x1000}, {{0x1800, 0x2BFF}},
       {"0/1 part: 0x1800+1536 0x1e00+512", "1/0 whole continues: 0x2000+1536 0x2600+512",
        "1/1 part continues: 0x2800+1024"},
       {}, {{0x1800, 0x1FFF}, {0x2000, 0x27FF}, {0x2800, 0x2BFF}}, 5120, 0, 5120},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<FlashPlan> plan = PlanFlash(Layout(c.chips), c.image, c.reserved, c.options);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->regions, c.regions);
    EXPECT_EQ(Sectors(*plan), c.sectors);
    EXPECT_EQ(plan->skipped, c.skipped);
    EXPECT_EQ(plan->read_back, c.read_back);
    EXPECT_EQ(plan->write_bytes, c.write_bytes);
    EXPECT_EQ(plan->compare_bytes, c.compare_bytes);
    EXPECT_EQ(plan->read_back_bytes, c.read_back_bytes);
    ExpectPiecesInPlace(*plan);
  }
}

// An address no sector holds leaves no plan: the walk would not know what to
// open.
TEST(FlashPlanTest, ARegionOutsideEverySectorGivesNoPlan) {
  const FlashLayout layout = Layout({{0, {0x1000, 0x1000}}});
  const FlashPlanOptions options{.chunk = 0x800, .verify_after = true, .verify_chunk = 0x800};
  EXPECT_TRUE(PlanFlash(layout, std::vector<MemRegion>{{0x100, 0x1FFF}}, {}, options).has_value());
  EXPECT_FALSE(PlanFlash(layout, std::vector<MemRegion>{{0x100, 0x2000}}, {}, options).has_value());
  EXPECT_FALSE(VerifyRangesOf(layout, std::vector<MemRegion>{{0x1F00, 0x20FF}}, 0x800).has_value());
}

}  // namespace
}  // namespace torvane
