/*
 * Unit tests for the simulator's pieces, each built directly with no station line running. Layout
 * texts become sector boundaries, and types files give chip geometry. The NOR model records
 * programmed ranges sparsely and reports CRCs. Fault texts parse into counted plans, and the port
 * publisher's files appear and vanish with it. Eight handsets each answer pings on their own pty.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader/loader_crc.h"
#include "sim/port_publisher.h"
#include "tests/sim/wire_port.h"
#include "tests/support/temp_dir.h"

namespace torvane::sim::test {
namespace {

// Each layout entry is a sector size in KiB, optionally repeated with "*n". For "64*4,32" that is
// four 64 KiB sectors from 0, then one 32 KiB sector from 262144, ending at 262144 + 32768 =
// 294912.
TEST(ChipLayout, LayoutTextsGiveSectorBoundaries) {
  std::vector<std::uint32_t> b;
  ASSERT_TRUE(ParseChipLayout("64*4,32", &b));
  EXPECT_EQ(b, (std::vector<std::uint32_t>{0, 65536, 131072, 196608, 262144, 294912}));
  // Stray spaces, doubled separators, missing counts or sizes, an empty text, a huge repeat and a
  // zero size are each refused.
  for (const char* bad : {"64*4, 32", "64**4", "64,,32", "*4", "", "64*", "64*4096", "0*2"}) {
    EXPECT_FALSE(ParseChipLayout(bad, &b)) << bad;
  }
}

// Each case looks a chip up by manufacturer and device in the given family's types file. The third
// case's size is 8 small and 127 large sectors, which matches its 135 sectors.
TEST(ChipLayout, ChipsComeFromTheFamilysTypesFile) {
  struct Case {
    int family;
    std::uint16_t mfr;
    std::uint32_t device;
    ChipKind kind;
    std::uint32_t sectors, size, method, page_buffer;
  };
  const Case cases[] = {
      {0, 0x0001, 0x227e, ChipKind::kAmd, 128, 16u << 20, 2, 32},
      {0, 0x0004, 0x22c4, ChipKind::kAmd, 39, 2u << 20, 0, 0},
      {1, 0x0001, 0x227e2201, ChipKind::kAmd, 135, 8 * 8192 + 127 * 131072, 2, 32},
      {5, 0x0020, 0x0000880d, ChipKind::kIntel, 135, 8u << 20, 0, 0},
      {4, 0x00ec, 0x000000f1, ChipKind::kNand, 1024, 128u << 20, 0, 0},
  };
  for (const Case& c : cases) {
    SimChip chip;
    chip.manufacturer = c.mfr;
    chip.device = c.device;
    std::string error;
    ASSERT_TRUE(LoadChipFromTypes(TORVANE_TEST_DATA_DIR, c.family, &chip, &error)) << error;
    EXPECT_EQ(chip.kind, c.kind) << std::hex << c.device;
    EXPECT_EQ(chip.SectorCount(), c.sectors) << std::hex << c.device;
    EXPECT_EQ(chip.Size(), c.size) << std::hex << c.device;
    EXPECT_EQ(chip.write_method, c.method);
    EXPECT_EQ(chip.page_buffer, c.page_buffer);
  }
  SimChip missing;
  missing.manufacturer = 0x00ff;
  missing.device = 0xdead;
  std::string error;
  EXPECT_FALSE(LoadChipFromTypes(TORVANE_TEST_DATA_DIR, 0, &missing, &error));
  // The error must name the missing chip's key right after "chip ".
  EXPECT_EQ(error.find("0x00ff_0xdead"), error.find("chip ") + 5) << error;
}

// Layout "8*2,64" at base 0x01000000 gives sectors of 8, 8 and 64 KiB, 80 KiB in all. Address
// 0x01002000 lies at offset 8192, in sector 1. A range starting one byte late runs one byte past
// the end.
TEST(NorFlashModel, SparseSectorsRangesAndCrc) {
  SimChip chip;
  chip.base = 0x01000000;
  ASSERT_TRUE(ParseChipLayout("8*2,64", &chip.boundaries));
  NorFlash flash({chip});
  std::uint32_t c, s;
  ASSERT_TRUE(flash.Locate(0x01002000, &c, &s));
  EXPECT_EQ(s, 1u);
  EXPECT_FALSE(flash.Locate(0x01000000 + 80 * 1024, &c, &s));
  EXPECT_TRUE(flash.Contains(0x01000000, 80 * 1024));
  EXPECT_FALSE(flash.Contains(0x01000001, 80 * 1024));

  // A write across a sector boundary; ranges merge; an erase cuts its sector out.
  const Bytes data(0x20, 0x00);
  // 0x20 bytes from 0x01001FF0 cover 0x01001FF0..0x0100200F across the sector 0/1 boundary. The
  // next write starts at 0x01002010, right after, so the two merge into one inclusive range.
  EXPECT_TRUE(flash.Program(0x01001FF0, data.data(), 0x20));
  EXPECT_TRUE(flash.Program(0x01002010, data.data(), 0x10));
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(flash.ProgrammedRanges(), (Ranges{{0x01001FF0, 0x0100201F}}));
  // Erasing sector 1 (0x01002000..0x01003FFF) keeps only the part in sector 0. The erased bytes
  // then read as 0xFF, while the surviving ones keep the written zeros.
  flash.EraseSector(0, 1);
  EXPECT_EQ(flash.ProgrammedRanges(), (Ranges{{0x01001FF0, 0x01001FFF}}));
  const Bytes ff(16, 0xFF);
  EXPECT_EQ(flash.Crc(0x01002000, 16), LoaderCrc32(ff.data(), 16));
  EXPECT_EQ(flash.Crc(0x01001FF0, 16), LoaderCrc32(data.data(), 16));
}

TEST(FaultSpecs, TextsParseOrAreRefused) {
  FaultSpec f;
  std::string error;
  ASSERT_TRUE(ParseFault("error:TXDT@3", &f, &error));
  EXPECT_EQ(f.kind, FaultKind::kError);
  EXPECT_EQ(f.word, MakeFourCC("TXDT"));
  EXPECT_EQ(f.first, 3u);
  EXPECT_EQ(f.last, 3u);
  // A trailing "+" leaves the range open, with the last occurrence at the maximum count.
  ASSERT_TRUE(ParseFault("drop@2+", &f, &error));
  EXPECT_FALSE(f.has_word);
  EXPECT_EQ(f.last, 0xFFFFFFFFu);
  ASSERT_TRUE(ParseFault("unplug", &f, &error));
  EXPECT_EQ(f.word, MakeFourCC("TXDT"));  // during the transfer unless told otherwise
  ASSERT_TRUE(ParseFault("flip-bit=0x20004", &f, &error));
  EXPECT_EQ(f.value, 0x20004u);
  for (const char* bad : {"boom", "error:TXD@1", "nack@0", "drop@3-2", "flip-bit", "error@x"}) {
    EXPECT_FALSE(ParseFault(bad, &f, &error)) << bad;
  }

  // Counting: a range fires on each of its occurrences, for its word only.
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("error:OPEN@2-3", &f, &error));
  plan.Add(f);
  std::string fired;
  // OPEN is asked at positions 1, 3, 5 and 7 of the string, as its occurrences 1 to 4. Only
  // occurrences 2 and 3 fire, and the CLOS calls never advance the OPEN count.
  for (int i = 0; i < 4; ++i) {
    fired += plan.Fire(FaultKind::kError, MakeFourCC("CLOS")) ? 'c' : '-';
    fired += plan.Fire(FaultKind::kError, MakeFourCC("OPEN")) ? 'O' : '-';
  }
  EXPECT_EQ(fired, "---O-O--");

  // A fault without a word counts every answer, but sync answers only when named.
  FaultPlan drops;
  // The SYNC answer flagged by the third argument is not counted. INFO is therefore occurrence 1
  // and SETP occurrence 2, which fires.
  ASSERT_TRUE(ParseFault("drop@2", &f, &error));
  drops.Add(f);
  EXPECT_FALSE(drops.Fire(FaultKind::kDrop, MakeFourCC("SYNC"), true));
  EXPECT_FALSE(drops.Fire(FaultKind::kDrop, MakeFourCC("INFO")));
  EXPECT_TRUE(drops.Fire(FaultKind::kDrop, MakeFourCC("SETP")));
}

TEST(PortPublisher, PortMapAndComLinksComeAndGo) {
  const torvane::test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  const std::vector<std::pair<int, std::string>> ports = {{5, "/dev/pts/17"}, {6, "/dev/pts/18"}};
  {
    PortPublisher pub;
    std::string error;
    ASSERT_TRUE(pub.WritePortMap(dir.string(), ports, false, &error)) << error;
    std::ifstream in(dir / "ports.map");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Ports]\nCOM5=/dev/pts/17\nCOM6=/dev/pts/18\n"), std::string::npos);
    // A second publisher does not overwrite a map it did not write.
    PortPublisher other;
    EXPECT_FALSE(other.WritePortMap(dir.string(), ports, false, &error));
    ASSERT_TRUE(pub.MakeComLinks(dir.string(), ports, &error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(dir / "COM6"), "/dev/pts/18");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ports.map"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "COM5"));
}

// With ping_delay 0, the first three pings each get "!", so three pings are enough.
TEST(SimStation, EightHandsetsEachReachableOnItsOwnPort) {
  std::vector<std::unique_ptr<SimHandset>> handsets;
  for (int k = 0; k < 8; ++k) {
    HandsetConfig config = TestConfig();
    config.com_number = 5 + k;
    config.ping_delay = 0;
    std::string error;
    handsets.push_back(SimHandset::Start(config, &error));
    ASSERT_TRUE(handsets.back()) << error;
  }
  for (auto& h : handsets) {
    WirePort port(h->SlavePath());
    ASSERT_TRUE(port.IsOpen()) << h->SlavePath();
    EXPECT_EQ(PingUntilAnswered(port), 3) << h->SlavePath();
  }
}

}  // namespace
}  // namespace torvane::sim::test
