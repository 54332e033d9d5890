/*
 * Tests the region list helpers, the byte-size text, the flash layout checks and the startup
 * defaults of the download settings. RecordingLog keeps each logged line so a test can compare the
 * exact error text and its order. FlashLayoutTest builds two flash devices from sector boundary
 * offsets; its tests query that one layout through CheckDataInsideFlash, SubtractRegions and
 * FindFlashSector, and one of them adds a third device.
 */
#include "image/mem_region.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/flash_range.h"
#include "image/image_buffer.h"
#include "image/size_text.h"
#include "loader/download_settings.h"
#include "platform/line_log.h"
#include "platform/program_dir.h"

namespace torvane {
namespace {

// Keeps every line in the order written, so an empty list shows that the check logged nothing.
class RecordingLog : public LineLog {
 public:
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Regions are inclusive at both ends, so {0x10,0x1F} and {0x1F,0x2F} share address 0x1F, while
// {0x10,0x1F} and {0x20,0x2F} only touch. Each case is run with the arguments both ways round, so
// the result must not depend on their order.
TEST(MemRegion, Intersections) {
  struct Case {
    MemRegion a, b;
    bool expected;
  } cases[] = {
      {{0x10, 0x1F}, {0x20, 0x2F}, false},  // touching is not intersecting
      {{0x10, 0x1F}, {0x1F, 0x2F}, true},
      {{0x10, 0x1F}, {0x00, 0x10}, true},
      {{0x10, 0x1F}, {0x00, 0x30}, true},  // a inside b
      {{0x00, 0x30}, {0x10, 0x1F}, true},  // b inside a
      {{0x10, 0x10}, {0x11, 0x11}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegionsIntersect(c.a, c.b), c.expected) << std::hex << c.a.start << "-" << c.a.end;
    EXPECT_EQ(RegionsIntersect(c.b, c.a), c.expected);
  }
}

// A return of 0 means the region went in cleanly. Touching neighbours merge: 0x100-0x1FF and
// 0x300-0x3FF stay apart until 0x200-0x2FF closes the gap, which leaves one region 0x100-0x3FF.
TEST(MemRegion, AddRegionInsertsMergesAndReportsOverlap) {
  auto buffer = std::make_unique<ImageBuffer>();
  EXPECT_EQ(AddRegion(0x100, 0x1FF, *buffer), 0u);
  EXPECT_EQ(AddRegion(0x300, 0x3FF, *buffer), 0u);
  EXPECT_EQ(AddRegion(0x200, 0x2FF, *buffer), 0u);  // bridges both
  ASSERT_EQ(buffer->region_count, 1u);
  EXPECT_EQ(buffer->regions[0], (MemRegion{0x100, 0x3FF}));
  EXPECT_EQ(AddRegion(0x000, 0x0FF, *buffer), 0u);
  EXPECT_EQ(buffer->regions[0], (MemRegion{0x000, 0x3FF}));
  // Same start: the new region goes first and the pair overlaps at index 1.
  EXPECT_EQ(AddRegion(0x000, 0x010, *buffer), 1u);
  // An overlapping region is kept as a separate entry rather than merged into the one it overlaps.
  EXPECT_EQ(buffer->region_count, 2u);
  EXPECT_EQ(buffer->regions[0], (MemRegion{0x000, 0x010}));
}

// One-byte regions 4 apart (0, 4, 8, …) leave gaps of three addresses, so none of them merge and
// each one fills a slot. When the list is full, the call returns kAddRegionFull and leaves the
// count unchanged.
TEST(MemRegion, AddRegionRefusesAFullList) {
  auto buffer = std::make_unique<ImageBuffer>();
  for (std::uint32_t i = 0; i < kMaxImageRegions; ++i) ASSERT_EQ(AddRegion(i * 4, i * 4, *buffer), 0u);
  EXPECT_EQ(AddRegion(0x100000, 0x100000, *buffer), kAddRegionFull);
  EXPECT_EQ(buffer->region_count, kMaxImageRegions);
}

// CheckRegionsDisjoint accepts an unsorted list as long as no two entries share an address. After
// sorting, 0x00-0x0F and 0x10-0x1F touch and merge, and the count goes from 4 to 3 through the
// pointer. In the last case, 0x3000 lies inside 0x2000-0x3FFF, which gives ERR_RANGES_OVERLAP.
TEST(MemRegion, SortMergeAndDisjointCheck) {
  MemRegion list[] = {{0x30, 0x3F}, {0x00, 0x0F}, {0x10, 0x1F}, {0x50, 0x5F}};
  std::uint32_t count = 4;
  EXPECT_EQ(CheckRegionsDisjoint(list, count), SUCCESS);
  SortRegions(list, count);
  MergeTouchingRegions(list, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(list[0], (MemRegion{0x00, 0x1F}));
  EXPECT_EQ(list[1], (MemRegion{0x30, 0x3F}));
  EXPECT_EQ(list[2], (MemRegion{0x50, 0x5F}));
  const MemRegion overlapping[] = {{0x2000, 0x3FFF}, {0x3000, 0x3000}};
  EXPECT_EQ(CheckRegionsDisjoint(overlapping, 2), ERR_RANGES_OVERLAP);
}

// The unit switches only at 8 of the next unit. 8191 stays in bytes and 8192 is 8 KB. 8388607 /
// 1024 = 8191.99 is cut down to 8191 KB, and 8388608 = 8 << 20 is the first 8 MB.
TEST(SizeText, Boundaries) {
  EXPECT_EQ(SizeText(8191), "8191 Bytes");
  EXPECT_EQ(SizeText(8192), "8 KB (8192 Bytes)");
  EXPECT_EQ(SizeText(8388607), "8191 KB (8388607 Bytes)");
  EXPECT_EQ(SizeText(8388608), "8 MB (8388608 Bytes)");
}

class FlashLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<DownloadSettings>();
    // Two chips: 0x0 - 0xFFFF (four 16 KB sectors), 0x20000 - 0x27FFF (one 32 KB sector).
    AddDevice(0x0, {0, 0x4000, 0x8000, 0xC000, 0x10000});
    AddDevice(0x20000, {0, 0x8000});
  }
  // The boundaries are sector start offsets from the base, with the device size as the last entry,
  // so N+1 entries give N sectors. For example, base 0x20000 with {0, 0x8000} gives one sector and
  // a last address of 0x27FFF. Each call takes the next device slot and raises chip_count.
  void AddDevice(std::uint32_t base, const std::vector<std::uint32_t>& boundaries) {
    FlashDevice& d = settings_->flash.devices[settings_->flash.chip_count++];
    d.base_address = base;
    d.sector_count = static_cast<std::uint32_t>(boundaries.size() - 1);
    d.last_address = base + boundaries.back() - 1;
    std::copy(boundaries.begin(), boundaries.end(), d.boundaries.begin());
  }
  std::unique_ptr<DownloadSettings> settings_;
};

// A region may end exactly on a device's last address (0xFFFF) and still count as inside.
TEST_F(FlashLayoutTest, DataInsideFlash) {
  RecordingLog log;
  const MemRegion inside[] = {{0x0, 0xFFFF}, {0x20000, 0x20010}};
  EXPECT_TRUE(CheckDataInsideFlash(settings_->flash, inside, 2, log));
  EXPECT_TRUE(log.lines.empty());
}

// Only the parts outside any device are listed, sorted by address. 0xFF00-0x20FFF loses
// 0xFF00-0xFFFF to chip 0 and 0x20000-0x20FFF to chip 1, which leaves the gap 0x10000-0x1FFFF.
TEST_F(FlashLayoutTest, DataOutsideFlashIsListedSorted) {
  RecordingLog log;
  // Spans the gap between the chips and runs past the second one.
  const MemRegion regions[] = {{0x28000, 0x28FFF}, {0xFF00, 0x20FFF}};
  EXPECT_FALSE(CheckDataInsideFlash(settings_->flash, regions, 2, log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR : Data outside flash memory:\n",
                                                  "ERROR : 0x00010000 - 0x0001ffff\n",
                                                  "ERROR : 0x00028000 - 0x00028fff\n"}));
}

// The region covers all of chip 1 (0x20000-0x27FFF), so subtracting that chip leaves two pieces,
// one before it and one after it.
TEST_F(FlashLayoutTest, RegionHoldingAWholeDeviceIsSplit) {
  RecordingLog log;
  const MemRegion regions[] = {{0x1F000, 0x28FFF}};
  EXPECT_FALSE(CheckDataInsideFlash(settings_->flash, regions, 1, log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR : Data outside flash memory:\n",
                                                  "ERROR : 0x0001f000 - 0x0001ffff\n",
                                                  "ERROR : 0x00028000 - 0x00028fff\n"}));
}

// A device whose end wrapped past 4 GB is an inverted range; subtracting it
// once split a region into ever more pieces.
TEST_F(FlashLayoutTest, InvertedRangesAreRefusedNotSplit) {
  std::vector<MemRegion> list{{0x10000, 0x900000}};
  // Subtracting a range whose end is below its start returns false and leaves the list unchanged.
  EXPECT_FALSE(SubtractRegions(list, {{0xFF800000, 0x7FFFFF}}));
  EXPECT_EQ(list, (std::vector<MemRegion>{{0x10000, 0x900000}}));
  // An inverted entry in the list itself is refused in the same way.
  std::vector<MemRegion> inverted{{0x900000, 0x10000}};
  EXPECT_FALSE(SubtractRegions(inverted, {{0x0, 0xFFFF}}));
  EXPECT_EQ(inverted, (std::vector<MemRegion>{{0x900000, 0x10000}}));

  // 0xFF800000 + 0x1000000 - 1 wraps in 32 bits to 0x007FFFFF. The check then logs only the
  // inverted device range, not a list of outside data.
  AddDevice(0xFF800000, {0, 16u << 20});  // last address 0x7FFFFF
  RecordingLog log;
  const MemRegion regions[] = {{0x10000, 0x900000}};
  EXPECT_FALSE(CheckDataInsideFlash(settings_->flash, regions, 1, log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR : Address range ends before it starts: 0xff800000 - 0x007fffff\n"}));
}

// A device fits when base + size - 1 does not pass 0xFFFFFFFF. 0xFF000000 + 16 MB ends exactly at
// 0xFFFFFFFF, while 0xFF800000 + 16 MB runs 8 MB too far. Likewise 0xFFFFF000 + 0x1000 fits and +
// 0x2000 does not. Only a failure logs a line.
TEST_F(FlashLayoutTest, DeviceMustEndInsideTheAddressSpace) {
  struct Case {
    std::uint32_t base, size;
    bool fits;
  } cases[] = {
      {0xFF000000, 16u << 20, true}, {0xFF800000, 16u << 20, false}, {0xFFFFF000, 0x1000, true}, {0xFFFFF000, 0x2000, false},
  };
  for (const Case& c : cases) {
    FlashDevice dev;
    dev.manufacturer_code = 0x01;
    dev.base_address = c.base;
    dev.sector_count = 1;
    dev.boundaries[1] = c.size;
    dev.last_address = c.base + c.size - 1;
    RecordingLog log;
    EXPECT_EQ(CheckDeviceInsideAddressSpace(dev, 0x227E, log), c.fits) << std::hex << c.base;
    EXPECT_EQ(log.lines.empty(), c.fits) << std::hex << c.base;
  }
  // The size in the message, 16 MB, comes from boundaries[sector_count]. The second argument
  // appears after the maker code as 0x227e.
  RecordingLog log;
  FlashDevice dev;
  dev.manufacturer_code = 0x01;
  dev.base_address = 0xFF800000;
  dev.sector_count = 128;
  dev.boundaries[128] = 16u << 20;
  EXPECT_FALSE(CheckDeviceInsideAddressSpace(dev, 0x227E, log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Flash chip 0x01/0x227e of 16 MB (16777216 Bytes) at 0xff800000 ends beyond 4 GB\n"}));
}

// Sector i covers base + boundaries[i] up to base + boundaries[i+1] - 1, so 0x3FFF is the last
// address of sector 0 and 0x4000 the first of sector 1. The gap 0x10000 and the address 0x28000
// past chip 1 are not found. The outputs start at 99 and are compared only when the lookup
// succeeds.
TEST_F(FlashLayoutTest, FindFlashSector) {
  struct Case {
    std::uint32_t address;
    bool found;
    std::uint32_t device, sector;
  } cases[] = {
      {0x0000, true, 0, 0}, {0x3FFF, true, 0, 0}, {0x4000, true, 0, 1}, {0xFFFF, true, 0, 3},
      {0x10000, false, 0, 0}, {0x20000, true, 1, 0}, {0x27FFF, true, 1, 0}, {0x28000, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t device = 99, sector = 99;
    EXPECT_EQ(FindFlashSector(settings_->flash, c.address, &device, &sector), c.found) << std::hex << c.address;
    if (c.found) {
      EXPECT_EQ(device, c.device) << std::hex << c.address;
      EXPECT_EQ(sector, c.sector) << std::hex << c.address;
    }
  }
}

// different_only is set first so the test can show that the reset clears it. program_dir gets a
// trailing separator, and the definition file name is appended to it.
TEST(DownloadSettings, StartupDefaults) {
  auto settings = std::make_unique<DownloadSettings>();
  settings->different_only = true;
  settings->ResetToStartup("/opt/torvane");
  const std::string dir = std::string("/opt/torvane") + PathSeparator();
  EXPECT_EQ(settings->program_dir, dir);
  EXPECT_EQ(settings->definition_file_path, dir + "platformTessel.def");
  ASSERT_EQ(settings->reserved.count, 2u);
  EXPECT_EQ(settings->reserved.list[0], (MemRegion{0x2000, 0x3FFF}));
  EXPECT_EQ(settings->reserved.list[1], (MemRegion{0x8000, 0x9FFF}));
  EXPECT_FALSE(settings->different_only);
  EXPECT_EQ(settings->flash.chip_count, 0u);
}

}  // namespace
}  // namespace torvane
