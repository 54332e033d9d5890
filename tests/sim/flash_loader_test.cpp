/*
 * Drives the simulated flash loader through its commands: the INFO layout per family, the SETP,
 * OPEN, TXDT, CLOS and VRFY programming cycle, error records for bad frames, the files DONE
 * writes, and BAUD pacing. FlashLoaderTest::Start brings a handset to the synced flash loader, and
 * the helpers build each command's payload. The commands must come in order: SETP before OPEN,
 * OPEN before TXDT into that sector, and CLOS before flash content is final. Error answers carry
 * 20 data bytes, with the code in word 0 and the command's FourCC in word 1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader/loader_crc.h"
#include "tests/sim/wire_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane::sim::test {
namespace {

// Default family chip 0x0001/0x227e: amd, pagebuffer:32, 128 sectors of 128 KB.
constexpr std::uint32_t kSector = 0x20000;
// Under that layout 0x0201227e is device 0x227e, manufacturer 0x01, method 2 and kind 0.
constexpr std::uint32_t kSetupWordFamily0 = 0x0201227e;  // dev | mfr << 16 | method << 24 | kind << 28

class FlashLoaderTest : public ::testing::Test {
 protected:
  // Takes the config by value and forces setup_loader off, then reaches the flash loader and waits
  // for "syn!" after SYNC.
  void Start(HandsetConfig config) {
    config.setup_loader = false;
    std::string error;
    handset_ = SimHandset::Start(config, &error);
    ASSERT_TRUE(handset_) << error;
    port_ = std::make_unique<WirePort>(handset_->SlavePath());
    ASSERT_TRUE(ReachFlashLoader(*port_, *handset_, false));
    port_->Send("SYNC");
    ASSERT_TRUE(port_->WaitFor("syn!", 1000));
  }

  Answer SendSetup() { return FlashCommand(*port_, "SETP", Words({2, kSetupWordFamily0, 0, 0, 0})); }
  // Opens a whole sector by index: Open(1) sends {1, 0x20000, 0x20000, 0x11, 0xFF}, that is index,
  // start address, size, flags and a last word.
  Answer Open(std::uint32_t sector, std::uint32_t flags = 0x11) {
    return FlashCommand(*port_, "OPEN", Words({sector, sector * kSector, kSector, flags, 0xFF}));
  }
  Answer Close(std::uint32_t sector) { return FlashCommand(*port_, "CLOS", Words({sector})); }
  // Static so that the malformed-command test can corrupt a payload before framing it; word 7,
  // bytes 28 to 31, holds the data CRC.
  static Bytes TxdtPayload(std::uint32_t address, const Bytes& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return Words({address, n, 1, 0 << 16 | 1, 1, 0, n, LoaderCrc32(data.data(), n), 0, 0, 0, 0});
  }
  Answer Write(std::uint32_t address, const Bytes& data) {
    return FlashCommand(*port_, "TXDT", TxdtPayload(address, data), data);
  }
  Answer Verify(std::uint32_t address, std::uint32_t length) {
    return FlashCommand(*port_, "VRFY", Words({address, length}));
  }

  std::unique_ptr<SimHandset> handset_;
  std::unique_ptr<WirePort> port_;
};

// One family: the INFO data size in bytes, the words to check, the index where max_tx appears (the
// first speed is two words later) and the SETP payload that family accepts.
struct FamilyCase {
  int family;
  std::size_t reply_size;
  std::vector<std::pair<std::size_t, std::uint32_t>> words;  // index -> value in the INFO reply
  std::size_t max_tx_index;
  Bytes setup;
};

class InfoPerFamily : public FlashLoaderTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(InfoPerFamily, ReplyLayoutAndSetupFormFollowTheFamily) {
  HandsetConfig config = TestConfig();
  config.family = GetParam().family;
  config.fl_major = 5;
  config.fl_minor = 12;
  config.max_tx = 65536;
  Start(config);

  const Answer info = FlashCommand(*port_, "INFO", Words({0, 0, 16 << 16, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(info.complete);
  EXPECT_EQ(info.status, "+ok!");
  EXPECT_TRUE(info.crc_ok);
  ASSERT_EQ(info.data.size(), GetParam().reply_size);
  // fl_major 5 and fl_minor 12 give 5 << 8 | 12 = 0x050C.
  EXPECT_EQ(WordAt(info.data, 0), 0x050Cu);  // V5.12
  EXPECT_EQ(WordAt(info.data, 1), 1u);       // one chip
  for (const auto& [index, value] : GetParam().words) {
    EXPECT_EQ(WordAt(info.data, index), value) << "word " << index;
  }
  // The max_tx index grows with the reply: 84 bytes (21 words) puts it at 14, 116 bytes at 22 and
  // 148 bytes at 30, so each 32-byte step adds eight words before it.
  EXPECT_EQ(WordAt(info.data, GetParam().max_tx_index), 65536u);
  EXPECT_EQ(WordAt(info.data, GetParam().max_tx_index + 2), 115200u);  // first speed

  const Answer setup = FlashCommand(*port_, "SETP", GetParam().setup);
  EXPECT_EQ(setup.status, "+ok!");
  ASSERT_EQ(setup.data.size(), 4u);
  EXPECT_EQ(WordAt(setup.data, 0), 1u);
}

// Families 0 and 2 take the five-word setup; the other families take nine words, with the device
// in word 1 and a second packed word in word 2.
INSTANTIATE_TEST_SUITE_P(
    Families, InfoPerFamily,
    ::testing::Values(
        // plain: AMD id word (mfr << 16 | device), Intel id word, start address per slot
        FamilyCase{0, 84, {{2, 0x0001227e}, {3, 0}, {4, 0}}, 14, Words({2, kSetupWordFamily0, 0, 0, 0})},
        // Fenn: the short reply carries the top half of the long code 0x227e0000
        FamilyCase{2, 84, {{2, 0x0001227e}, {3, 0}}, 14, Words({2, kSetupWordFamily0, 0, 0, 0})},
        // Marl: AMD mfr word, AMD device, Intel mfr word, Intel device, start
        FamilyCase{1, 116, {{2, 0x00010000}, {3, 0x0000227e}, {4, 0}, {5, 0}}, 22,
                   Words({2, 0x0000227e, 0x01020020, 0, 0, 0, 0, 0, 0})},
        // Tansy: an Intel-kind chip answers in the Intel pair
        FamilyCase{5, 116, {{2, 0}, {3, 0}, {4, 0x00200000}, {5, 0x0000880d}}, 22,
                   Words({2, 0x0000880d, 0x20000100, 0, 0, 0, 0, 0, 0})},
        // NAND: third pair
        FamilyCase{4, 148, {{2, 0}, {6, 0x00ec0000}, {7, 0x000000f1}, {8, 0}}, 30,
                   Words({2, 0x000000f1, 0xec000200, 0, 0, 0, 0, 0, 0})},
        FamilyCase{6, 148, {{6, 0x00ec0000}, {7, 0x000000f1}}, 30,
                   Words({2, 0x000000f1, 0xec002000, 0, 0, 0, 0, 0, 0})}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return "Family" + std::to_string(info.param.family); });

TEST_F(FlashLoaderTest, ProgramsVerifiesAndDumpsTheFlash) {
  const torvane::test::TempDir tmp;
  const std::filesystem::path& out_dir = tmp.path();
  HandsetConfig config = TestConfig();
  // The trailing slash matters if the path is joined by string concatenation; com_number 7 names
  // every output file COM7.*.
  config.output_dir = out_dir.string() + "/";
  config.com_number = 7;
  Start(config);

  ASSERT_EQ(SendSetup().status, "+ok!");
  ASSERT_EQ(Open(1, 0x13).status, "+ok!");
  Bytes data(3000);
  // i * 13 + 1, truncated to a byte, varies along the buffer, so a shifted or misplaced write
  // shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // at = 0x20000 + 0x100 = 0x20100, inside sector 1, which is the sector opened above.
  const std::uint32_t at = kSector + 0x100;
  ASSERT_EQ(Write(at, data).status, "+ok!");
  ASSERT_EQ(Close(1).status, "+ok!");

  const Answer v = Verify(at, 3000);
  ASSERT_EQ(v.status, "+ok!");
  ASSERT_EQ(v.data.size(), 4u);
  EXPECT_EQ(WordAt(v.data, 0), LoaderCrc32(data.data(), data.size()));
  // Erased flash around the data reads 0xFF.
  EXPECT_EQ(WordAt(Verify(kSector, 0x100).data, 0), LoaderCrc32(Bytes(0x100, 0xFF).data(), 0x100));
  EXPECT_EQ(handset_->ReadFlash(at, 3000), data);
  // Ranges end inclusively: 0x20100 + 2999 = 0x20CB7, the same end as in the ranges file below.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {{at, at + 2999}};
  EXPECT_EQ(handset_->ProgrammedRanges(), ranges);

  ASSERT_EQ(FlashCommand(*port_, "DONE").status, "+ok!");
  EXPECT_TRUE(handset_->WaitForStage(Stage::kFinished, 2000));

  // DONE wrote the dump: the programmed ranges and the flash from its first address.
  std::ifstream list(out_dir / "COM7.ranges.txt");
  std::stringstream text;
  text << list.rdbuf();
  EXPECT_EQ(text.str(), "0x00020100-0x00020cb7\n");
  std::ifstream bin(out_dir / "COM7.flash.bin", std::ios::binary);
  const Bytes dump((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  // The dump runs from address 0 to the last programmed byte, 0x20100 + 3000 bytes, so the
  // unwritten start reads as erased.
  ASSERT_EQ(dump.size(), at + 3000u);
  EXPECT_EQ(Bytes(dump.begin() + at, dump.end()), data);
  EXPECT_EQ(dump[0], 0xFF);
  // And the command log, one JSON line per command.
  std::ifstream log(out_dir / "COM7.commands.jsonl");
  std::string line, last;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    last = line;
  }
  // At least nine lines, since boot-ROM and flash-loader commands are logged together.
  EXPECT_GE(lines, 9);  // info, data, done, contact, SYNC, SETP, OPEN, TXDT, CLOS, VRFY...
  EXPECT_NE(last.find("\"cmd\":\"DONE\""), std::string::npos) << last;
  handset_->Stop();
}

// The order is fixed: a write before OPEN, a write across the sector end, then a program-over and
// a double close, then a reopen that erases.
TEST_F(FlashLoaderTest, WritingNeedsAnOpenSectorAndProgrammingOnlyClearsBits) {
  Start(TestConfig());
  ASSERT_EQ(SendSetup().status, "+ok!");

  const Answer unopened = Write(0x100, Bytes(16, 0x00));
  EXPECT_EQ(unopened.status, "-err");
  ASSERT_EQ(unopened.data.size(), 20u);
  EXPECT_EQ(WordAt(unopened.data, 0), 6u);  // sector not open
  EXPECT_EQ(WordAt(unopened.data, 1), MakeFourCC("TXDT"));

  ASSERT_EQ(Open(0).status, "+ok!");
  // A write that crosses the end of the open sector is refused whole.
  EXPECT_EQ(WordAt(Write(kSector - 8, Bytes(16, 0)).data, 0), 6u);
  ASSERT_EQ(Write(0x100, Bytes(4, 0x0F)).status, "+ok!");
  // Setting bits needs an erase: the chip clears what it can and reports failure.
  const Answer again = Write(0x100, Bytes(4, 0xF0));
  EXPECT_EQ(again.status, "-err");
  EXPECT_EQ(WordAt(again.data, 0), 9u);
  // Programming only clears bits: 0x0F over 0xF0 leaves 0x0F & 0xF0 = 0x00, and the code is 9.
  EXPECT_EQ(handset_->ReadFlash(0x100, 4), Bytes(4, 0x00));
  ASSERT_EQ(Close(0).status, "+ok!");
  // Closing twice, or another sector, is an error.
  EXPECT_EQ(WordAt(Close(0).data, 0), 6u);

  // Opening erases the whole sector, as NOR flash does.
  ASSERT_EQ(Open(0, 0x13).status, "+ok!");
  // After the erasing reopen the bytes read 0xFF again and no programmed range is left.
  EXPECT_EQ(handset_->ReadFlash(0x100, 4), Bytes(4, 0xFF));
  EXPECT_TRUE(handset_->ProgrammedRanges().empty());
}

// One malformed case: a label for messages, whether SETP must have succeeded first, the bytes to
// send, the FourCC the answer is read under and the expected error code.
struct BadCommand {
  const char* name;
  bool setup_first;
  std::function<Bytes()> bytes;
  std::string word;
  std::uint32_t code;
};

TEST_F(FlashLoaderTest, MalformedCommandsGetErrorRecords) {
  Start(TestConfig());
  const Bytes chunk(32, 0xA5);
  Bytes bad_crc = FlashFrame("OPEN", Words({0, 0, kSector, 0x11, 0xFF}));
  // Flipping the byte eight from the end of the frame is expected to give code 2, the frame CRC
  // case.
  bad_crc[bad_crc.size() - 8] ^= 0xFF;
  Bytes bad_trailer = FlashFrame("VRFY", Words({0, 16}));
  // Replacing the last byte breaks the trailer; the expected code is 3.
  bad_trailer.back() = '!';
  Bytes bad_chunk = TxdtPayload(0, chunk);
  bad_chunk[28] ^= 1;  // the piece CRC
  // Cases that need no setup come first, because a successful SETP cannot be undone within one
  // test; the loop asserts this order.
  const BadCommand cases[] = {
      {"open before setup", false, [&] { return FlashFrame("OPEN", Words({0, 0, kSector, 0x11, 0xFF})); }, "OPEN", 5},
      {"setup for another chip", false, [&] { return FlashFrame("SETP", Words({2, 0x0201227f, 0, 0, 0})); }, "SETP", 4},
      {"setup first word", false, [&] { return FlashFrame("SETP", Words({1, kSetupWordFamily0, 0, 0, 0})); }, "SETP", 4},
      {"baud not supported", false, [&] { return FlashFrame("BAUD", Words({0, 57600})); }, "BAUD", 11},
      {"baud on the other UART", false, [&] { return FlashFrame("BAUD", Words({1, 230400})); }, "BAUD", 11},
      {"frame CRC", true, [&] { return bad_crc; }, "OPEN", 2},
      {"trailer", true, [&] { return bad_trailer; }, "VRFY", 3},
      {"payload length", true, [&] { return FlashFrame("CLOS", Words({0, 0})); }, "CLOS", 1},
      {"open: wrong start", true, [&] { return FlashFrame("OPEN", Words({1, 0, kSector, 0x11, 0xFF})); }, "OPEN", 4},
      {"open: wrong size", true, [&] { return FlashFrame("OPEN", Words({1, kSector, 0x10000, 0x11, 0xFF})); }, "OPEN", 4},
      {"open: flags", true, [&] { return FlashFrame("OPEN", Words({1, kSector, kSector, 0x12, 0xFF})); }, "OPEN", 4},
      {"open: no such sector", true, [&] { return FlashFrame("OPEN", Words({128, 128 * kSector, kSector, 0x11, 0xFF})); }, "OPEN", 4},
      {"verify outside flash", true, [&] { return FlashFrame("VRFY", Words({0x00FFFF00, 0x200})); }, "VRFY", 7},
      {"chunk CRC", true, [&] { return Cat({FlashFrame("TXDT", bad_chunk), chunk}); }, "TXDT", 8},
  };
  bool set_up = false;
  for (const BadCommand& c : cases) {
    if (c.setup_first && !set_up) {
      ASSERT_EQ(SendSetup().status, "+ok!");
      set_up = true;
    }
    if (!c.setup_first) {
      ASSERT_FALSE(set_up) << "table order: cases without setup come first";
    }
    // Every case, however malformed, must still produce a complete -err answer with 20 data bytes
    // and a valid CRC.
    port_->Send(c.bytes());
    const Answer a = ReadFlashAnswer(*port_, c.word);
    EXPECT_TRUE(a.complete) << c.name;
    EXPECT_EQ(a.status, "-err") << c.name;
    ASSERT_EQ(a.data.size(), 20u) << c.name;
    EXPECT_TRUE(a.crc_ok) << c.name;
    EXPECT_EQ(WordAt(a.data, 0), c.code) << c.name;
  }
  // After all that the loader still answers a good command.
  EXPECT_EQ(Verify(0, 16).status, "+ok!");
}

TEST_F(FlashLoaderTest, BaudSwitchesTheRateAfterTheAnswerAndPacesToIt) {
  HandsetConfig config = TestConfig();
  // With speeds {115200, 9600}, a BAUD of 9600 is accepted here, while 57600 in the default list
  // is refused with code 11.
  config.speeds = {115200, 9600};
  Start(config);
  EXPECT_EQ(handset_->CurrentBaud(), 115200u);
  const Answer a = FlashCommand(*port_, "BAUD", Words({0, 9600}));
  ASSERT_TRUE(a.complete);
  EXPECT_EQ(a.status, "+ok!");
  // The handset switches once the answer's last byte has left at the old rate.
  EXPECT_TRUE(torvane::test::WaitUntil([&] { return handset_->CurrentBaud() == 9600u; }))
      << handset_->CurrentBaud();

  // 24 bytes in and 28 bytes out at 9600 baud take at least 54 ms on the line.
  ASSERT_EQ(SendSetup().status, "+ok!");
  // Only the VRFY exchange is timed, and the bound of 40 ms stays under the 54 ms of line time.
  const auto start = std::chrono::steady_clock::now();
  const Answer v = Verify(0, 16);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(v.status, "+ok!");
  EXPECT_GE(elapsed, std::chrono::milliseconds(40));
}

}  // namespace
}  // namespace torvane::sim::test
