// The configuration steps' decisions without a window: the reserved-area
// list, the model line, a binary file's base address, the baud rate entry
// and what a refused platform says.
#include "console_core/configuration_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/reserved_regions.h"
#include "job/model_table.h"
#include "job/station_loader.h"

namespace torvane::console {
namespace {

// Regions given out of order come back sorted by start. Each is written as lowercase hex without a
// prefix, as "start - end". An empty set gives no lines.
TEST(ConfigurationStepsTest, TheAreaListShowsTheRegionsByStartInHex) {
  ReservedRegions reserved;
  const std::vector<MemRegion> regions = {{0x3F0000, 0x3FFFFF}, {0x10000, 0x1FFFF}, {0xA0, 0xAF}};
  reserved.Set(regions);
  EXPECT_EQ(ReservedRegionLines(reserved), (std::vector<std::string>{"a0 - af", "10000 - 1ffff", "3f0000 - 3fffff"}));
  EXPECT_TRUE(ReservedRegionLines(ReservedRegions{}).empty());
}

TEST(ConfigurationStepsTest, TheModelLineNamesTheRowThatDecided) {
  // The default match, with no row, gives the fallback text. A non-empty second string is appended
  // to the first after " + ", and an empty one is left out.
  EXPECT_EQ(ModelMatchText(ModelMatch{}), "No model row matches: fallback regions, family 0");
  EXPECT_EQ(ModelMatchText(ModelMatch{3, "M1", "", 2}), "Model row 3 (\"M1\"), family 2");
  EXPECT_EQ(ModelMatchText(ModelMatch{4, "M1", "-EU", 5}), "Model row 4 (\"M1\" + \"-EU\"), family 5");
}

// The answer is stripped of spaces and tabs. Its address is set only when the remainder is a
// single number that fits in 32 bits, read with C prefixes: 0x for hex, a leading 0 for octal, so
// "010" is 8, otherwise decimal. 0x100000000 overflows, and a blank answer gives empty text.
TEST(ConfigurationStepsTest, ABinaryFilesBaseIsOneNumberOf32Bits) {
  struct Case {
    const char* answer;
    const char* text;  // as the refusal quotes it
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"0x00400000", "0x00400000", 0x400000u},
      {" \t0x10 \t", "0x10", 0x10u},
      {"4096", "4096", 4096u},
      {"010", "010", 8u},  // C's octal, as the entry always took it
      {"0xFFFFFFFF", "0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x100000000", "0x100000000", std::nullopt},
      {"-1", "-1", std::nullopt},
      {"0x10 0x20", "0x10 0x20", std::nullopt},
      {"base", "base", std::nullopt},
      {"   ", "", std::nullopt},
  };
  // Each failure is tagged with the answer that caused it.
  for (const Case& c : cases) {
    const ImageBase base = ParseImageBase(c.answer);
    EXPECT_EQ(base.text, c.text) << c.answer;
    EXPECT_EQ(base.address, c.address) << c.answer;
  }
}

// Entries 0, 2 and 3 map to their rates. Out-of-table indices, such as -1 for no choice and 4,
// fall back to 115200, the same as entry 0.
TEST(ConfigurationStepsTest, BaudRateEntriesAndTheirFallback) {
  EXPECT_EQ(BaudRateOf(0), 115200u);
  EXPECT_EQ(BaudRateOf(2), 460800u);
  EXPECT_EQ(BaudRateOf(3), 921600u);
  EXPECT_EQ(BaudRateOf(-1), 115200u);  // no entry chosen
  EXPECT_EQ(BaudRateOf(4), 115200u);
}

// For the missing-loader result the cause alone comes back, spaces kept. For the bad section, the
// operator text and the cause are joined by a blank line.
TEST(ConfigurationStepsTest, ARefusedPlatformSaysWhy) {
  LoadResult missing_loader;
  missing_loader.operator_text = "FLASH ERROR LOADER";
  missing_loader.cause = " boot.bin FILE don't exist!!! ";
  EXPECT_EQ(ApplyPfRefusalText(missing_loader), " boot.bin FILE don't exist!!! ");
  LoadResult bad_section;
  bad_section.operator_text = "FLASH ERROR BAD PLATFORM";
  bad_section.cause = "[Tessel_M9] in platforms.ini: no such section";
  EXPECT_EQ(ApplyPfRefusalText(bad_section),
            "FLASH ERROR BAD PLATFORM\n\n[Tessel_M9] in platforms.ini: no such section");
}

// The path is cut at its last slash or backslash, which is dropped. A bare file name gives an
// empty folder.
TEST(ConfigurationStepsTest, TheFolderOfAPathTakesEitherSeparator) {
  EXPECT_EQ(FolderOf("C:\\images\\m1.s3"), "C:\\images");
  EXPECT_EQ(FolderOf("/srv/images/m1.s3"), "/srv/images");
  EXPECT_EQ(FolderOf("m1.s3"), "");
}

}  // namespace
}  // namespace torvane::console
