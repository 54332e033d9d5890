/*
 * Checks how flash chip types are looked up from a types file in a given directory: a family
 * number picks the file and the width of the key, and the two identifiers become the key of the
 * chip's entries. A chip is valid only when its description, its chip info (kind, layout name,
 * write method) and its layout are all found. Layout strings list sector sizes in KB, optionally
 * as size*count, and parse into offsets that begin at 0 and hold one more entry than there are
 * sectors.
 */
#include "image/flash_chip_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// Copies only the first boundary_count entries of the fixed boundary array.
std::vector<std::uint32_t> Boundaries(const FlashChipType& chip) {
  return {chip.boundaries.begin(), chip.boundaries.begin() + chip.boundary_count};
}

TEST(FlashChipType, ShippedFilesByFamily) {
  const FlashChipType intel(TORVANE_TEST_DATA_DIR, 0, std::uint16_t{0x0089}, std::uint16_t{0x8817});
  ASSERT_EQ(intel.valid, 1u);
  EXPECT_EQ(intel.key, "0x0089_0x8817");
  EXPECT_EQ(intel.types_file_path, std::string(TORVANE_TEST_DATA_DIR) + "flash.types");
  EXPECT_EQ(intel.kind, FlashChipType::kIntel);
  // 136 boundaries mean 135 sectors, one more offset than sectors, with the last at 8 MB.
  EXPECT_EQ(intel.boundary_count, 8u + 127u + 1u);
  EXPECT_EQ(intel.boundaries[intel.boundary_count - 1], 8u << 20);

  // With a 32-bit second identifier the key spells it in eight lower-case hex digits, and family 5
  // reads its own types file.
  const FlashChipType tansy(TORVANE_TEST_DATA_DIR, 5, std::uint16_t{0x0020}, std::uint32_t{0x0000880D});
  ASSERT_EQ(tansy.valid, 1u);
  EXPECT_EQ(tansy.key, "0x0020_0x0000880d");
  EXPECT_EQ(tansy.types_file_path, std::string(TORVANE_TEST_DATA_DIR) + "flash_forTansy.types");

  const FlashChipType spansion(TORVANE_TEST_DATA_DIR, 0, std::uint16_t{0x0001}, std::uint16_t{0x227E});
  ASSERT_EQ(spansion.valid, 1u);
  EXPECT_EQ(spansion.write_method, FlashChipType::kPageBuffer);
  EXPECT_EQ(spansion.page_buffer_size, 32u);

  // Family 6 with a 32-bit identifier finds a NAND chip whose last boundary sits at 128 MB.
  const FlashChipType nand(TORVANE_TEST_DATA_DIR, 6, std::uint16_t{0x00EC}, std::uint32_t{0xF1});
  ASSERT_EQ(nand.valid, 1u);
  EXPECT_EQ(nand.kind, FlashChipType::kNand);
  EXPECT_EQ(nand.boundaries[nand.boundary_count - 1], 128u << 20);

  // A 32-bit family key does not find the default family's 16-bit entry.
  EXPECT_EQ(FlashChipType(TORVANE_TEST_DATA_DIR, 1, std::uint16_t{0x0089}, std::uint16_t{0x8817}).valid, 0u);
  EXPECT_EQ(FlashChipType(TORVANE_TEST_DATA_DIR, 0, std::uint16_t{0x1234}, std::uint16_t{0x5678}).valid, 0u);
}

// Sizes are in KB: "64*4,32" is four 64 KB sectors then one of 32 KB, ending at 4 * 65536 + 32768
// = 294912. Spaces, empty items, a zero size or count and a trailing comma are refused; 4095
// sectors pass and 4096 do not, in one item or split; a total of 4 GB or more is refused, while
// 4194303 KB ends at 0xFFFFFC00.
TEST(FlashChipType, LayoutParser) {
  struct Case {
    const char* layout;
    bool valid;
    std::vector<std::uint32_t> boundaries;
  } cases[] = {
      {"64*4,32", true, {0, 65536, 131072, 196608, 262144, 294912}},
      {"8", true, {0, 8192}},
      {"64, 32", false, {}},
      {"64,,32", false, {}},
      {"*4", false, {}},
      {"64*", false, {}},
      {"64*0", false, {}},
      {"0*4", false, {}},
      {"64,", false, {}},
      {"64x4", false, {}},
      {"", false, {}},
      {"4*4095", true, {}},
      {"4*4096", false, {}},
      {"4*4000,4*96", false, {}},
      {"4194304*2", false, {}},  // past 4 GB
      {"4194304", false, {}},    // exactly 4 GB: the end offset would read 0
      {"4194303,1", false, {}},
      {"1048576*4", false, {}},
      {"4194303", true, {0, 0xFFFFFC00u}},
  };
  for (const Case& c : cases) {
    // A fresh array and count for each case, so a refused layout cannot leave offsets from the
    // case before.
    std::array<std::uint32_t, kMaxSectorBoundaries> b{};
    std::uint32_t count = 0;
    EXPECT_EQ(ParseSectorLayout(c.layout, b, count), c.valid) << c.layout;
    // Cases listed with no offsets check only whether the layout is accepted.
    if (c.valid && !c.boundaries.empty()) {
      EXPECT_EQ(std::vector<std::uint32_t>(b.begin(), b.begin() + count), c.boundaries) << c.layout;
    }
  }
}

// Kind and write method are matched without regard to case: amd, intel and nand give kinds 0, 1
// and 2, while standard, unlockbypass and pagebuffer give methods 0, 1 and 2. A page buffer needs
// a nonzero size after a colon, quotes are not stripped, and the layout name must appear under
// [Layouts].
TEST(FlashChipType, ChipInfoFields) {
  struct Case {
    const char* info;
    bool valid;
    std::uint32_t kind, method, page;
  } cases[] = {
      {"amd,L,standard", true, 0, 0, 0},
      {"INTEL,L,UnlockBypass", true, 1, 1, 0},
      {"Nand,L,PageBuffer:32", true, 2, 2, 32},
      {"amd,L,pagebuffer:0", false, 0, 0, 0},
      {"amd,L,pagebuffer", false, 0, 0, 0},
      {"\"amd,L,standard \"", false, 0, 0, 0},
      {"amd,L,fast", false, 0, 0, 0},
      {"flash,L,standard", false, 0, 0, 0},
      {"amd", false, 0, 0, 0},
      {"amd,L", false, 0, 0, 0},
      {"amd,Missing,standard", false, 0, 0, 0},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // Each case rewrites the one file so the chip has a description, the case's chip info and
    // layout L, which ends at 294912.
    dir.Write("flash.types", std::string("[Description]\n0x0001_0x0002=test chip\n[ChipInfo]\n0x0001_0x0002=") +
                                 c.info + "\n[Layouts]\nL=64*4,32\n");
    const FlashChipType chip(dir.dir(), 0, std::uint16_t{1}, std::uint16_t{2});
    EXPECT_EQ(chip.valid, c.valid ? 1u : 0u) << c.info;
    if (c.valid) {
      EXPECT_EQ(chip.kind, c.kind) << c.info;
      EXPECT_EQ(chip.write_method, c.method) << c.info;
      EXPECT_EQ(chip.page_buffer_size, c.page) << c.info;
      EXPECT_EQ(Boundaries(chip).back(), 294912u);
      EXPECT_EQ(chip.description, "test chip");
    }
  }
}

// Chip info and layout alone are not enough: without a [Description] entry the chip is invalid.
TEST(FlashChipType, NoDescriptionMeansUnknown) {
  test::TempDir dir;
  dir.Write("flash.types", "[ChipInfo]\n0x0001_0x0002=amd,L,standard\n[Layouts]\nL=64\n");
  EXPECT_EQ(FlashChipType(dir.dir(), 0, std::uint16_t{1}, std::uint16_t{2}).valid, 0u);
}

}  // namespace
}  // namespace torvane
