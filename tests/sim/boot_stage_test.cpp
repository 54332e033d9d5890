/*
 * Plays the station side of the boot ROM protocol against a simulated handset reached through a
 * pseudo-terminal. A WirePort pings until the handset answers, sends the "#" sync, and then
 * exchanges command frames such as info, data and done, each answered with a status, optional data
 * and a CRC check. The tests cover the power-up ping delay, the layout of the info reply, the
 * refusal of malformed frames, the handover from the boot ROM to the setup loader and on to the
 * flash loader with the JSON command log of what was loaded, and the restart caused by pings after
 * a command.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loader/loader_crc.h"
#include "tests/sim/wire_port.h"

namespace torvane::sim::test {
namespace {

// EXPECT_NE only records a failure here, so a null handset is still returned and each caller must
// ASSERT_TRUE on it before use.
std::unique_ptr<SimHandset> StartOrFail(const HandsetConfig& config) {
  std::string error;
  auto h = SimHandset::Start(config, &error);
  EXPECT_NE(h, nullptr) << error;
  return h;
}

class PowerUpDelay : public ::testing::TestWithParam<std::uint32_t> {};

// For delays of 0, 3 and 7, the handset is expected to have answered by ping 3, 6 and 10.
TEST_P(PowerUpDelay, FirstPingsGoUnansweredThenEachGetsAnAck) {
  HandsetConfig config = TestConfig();
  config.ping_delay = GetParam();
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());
  ASSERT_TRUE(port.IsOpen());
  // The first "!" answers ping delay + 1; the next two complete the run of three.
  EXPECT_EQ(PingUntilAnswered(port), static_cast<int>(GetParam()) + 3);
}

INSTANTIATE_TEST_SUITE_P(Delays, PowerUpDelay, ::testing::Values(0u, 3u, 7u));

class InfoLength : public ::testing::TestWithParam<std::uint32_t> {};

// The reply is 16, 20 or 24 bytes long, and its first four words are the same at every length. The
// first word packs type 5, major 2 and minor 9 as 0x00050209.
TEST_P(InfoLength, InfoReplyCarriesTheConfiguredIdentity) {
  HandsetConfig config = TestConfig();
  config.info_length = GetParam();
  config.boot_major = 2;
  config.boot_minor = 9;
  config.boot_type = 5;
  config.rom_id = "CAL1";
  config.uart = 1;
  config.max_transfer = 1000;
  config.id_register = 0x00020100;
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());
  ASSERT_GT(PingUntilAnswered(port), 0);
  port.Send("#");  // initial sync: no answer

  const Answer a = BootCommand(port, "info");
  ASSERT_TRUE(a.complete);
  EXPECT_EQ(a.status, "+ok+");
  EXPECT_TRUE(a.crc_ok);
  ASSERT_EQ(a.data.size(), GetParam());
  EXPECT_EQ(WordAt(a.data, 0), 0x00050209u);  // type 5, V2.9
  EXPECT_EQ(WordAt(a.data, 1), 0x43414C31u);  // "CAL1", most significant byte first
  EXPECT_EQ(WordAt(a.data, 2), 1u);
  EXPECT_EQ(WordAt(a.data, 3), 1000u);
  if (GetParam() == 24) {
    EXPECT_EQ(WordAt(a.data, 4), 4u);  // extra length: the ID register follows
    EXPECT_EQ(WordAt(a.data, 5), 0x00020100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, InfoLength, ::testing::Values(16u, 20u, 24u));

struct BadFrame {
  const char* name;
  Bytes frame;
};

// With max_transfer at 64, a 65-byte chunk is one byte over the limit.
TEST(BootRomLoader, MalformedFramesAreRefusedAndTheLoaderStaysInStep) {
  HandsetConfig config = TestConfig();
  config.max_transfer = 64;
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());
  ASSERT_GT(PingUntilAnswered(port), 0);
  port.Send("#");

  Bytes wrong_crc = BootFrame("data", Cat({Words({0x40000000u, 4}), Text("abcd")}));
  // Flipping the low bit of the fifth byte from the end spoils the frame that this case names as
  // failing its payload CRC.
  wrong_crc[wrong_crc.size() - 5] ^= 0x01;
  Bytes wrong_trailer = BootFrame("info");
  wrong_trailer.back() = 'X';
  const BadFrame cases[] = {
      {"payload CRC", wrong_crc},
      {"trailer", wrong_trailer},
      {"count differs from payload", BootFrame("data", Cat({Words({0x40000000u, 5}), Text("abcd")}))},
      {"chunk above max. transfer", BootFrame("data", Cat({Words({0x40000000u, 65}), Bytes(65, 1)}))},
      {"info with a payload", BootFrame("info", Words({1}))},
      {"done with nothing loaded", BootFrame("done")},
  };
  // Every bad frame must get a complete "nack" with no data. The loop then goes on with the next
  // frame, which shows that each refusal leaves the loader ready for the next one.
  for (const BadFrame& c : cases) {
    port.Send(c.frame);
    // The first four bytes of a frame are its command word, and ReadBootAnswer waits for the
    // answer that names that word.
    const std::string word(c.frame.begin(), c.frame.begin() + 4);
    const Answer a = ReadBootAnswer(port, word);
    EXPECT_TRUE(a.complete) << c.name;
    EXPECT_EQ(a.status, "nack") << c.name;
    EXPECT_TRUE(a.data.empty()) << c.name;
  }
  // A sync and a good command are still understood.
  port.Send("sync");
  // "sync" is answered with "-()-".
  EXPECT_TRUE(port.WaitFor("-()-", 1000));
  EXPECT_EQ(BootCommand(port, "info").status, "+ok+");
}

// The image bytes are i*7 wrapped to a byte. Its 5000 bytes go as 4096 at 0x40000000 and 904 at
// 0x40001000, which is the base plus 4096. "done" then starts the setup loader.
TEST(BootRomLoader, SetupLoaderCycleLeadsToTheFlashLoaderAndLogsWhatWasLoaded) {
  HandsetConfig config = TestConfig();
  config.setup_type = 7;
  config.setup_major = 1;
  config.setup_minor = 3;
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());

  ASSERT_GT(PingUntilAnswered(port), 0);
  port.Send("#");
  ASSERT_EQ(BootCommand(port, "info").status, "+ok+");
  Bytes image(5000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  // Two chunks, as a station with 4096-byte chunks sends 5000 bytes.
  EXPECT_EQ(BootCommand(port, "data", Cat({Words({0x40000000u, 4096}), Bytes(image.begin(), image.begin() + 4096)})).status, "+ok+");
  EXPECT_EQ(BootCommand(port, "data", Cat({Words({0x40001000u, 904}), Bytes(image.begin() + 4096, image.end())})).status, "+ok+");
  EXPECT_EQ(BootCommand(port, "done").status, "+ok+");
  ASSERT_TRUE(h->WaitForStage(Stage::kSetupLoader, 2000));

  // The setup loader answers at once and identifies itself.
  EXPECT_EQ(PingUntilAnswered(port), 3);
  port.Send("#");
  const Answer info = BootCommand(port, "info");
  ASSERT_EQ(info.status, "+ok+");
  // The setup loader's first info word packs type 7, major 1 and minor 3 as 0x00070103.
  EXPECT_EQ(WordAt(info.data, 0), 0x00070103u);
  EXPECT_EQ(BootCommand(port, "data", Cat({Words({0x40020000u, 4}), Text("FLDR")})).status, "+ok+");
  EXPECT_EQ(BootCommand(port, "done").status, "+ok+");
  EXPECT_TRUE(h->WaitForStage(Stage::kFlashLoader, 2000));

  // The command log names every command and what the boot ROM started.
  std::vector<nlohmann::json> done;
  // Each log line is a JSON object. Only the two "done" entries are kept: the boot ROM's, which
  // lists both chunks, and the setup loader's.
  for (const std::string& line : h->CommandLog()) {
    const auto j = nlohmann::json::parse(line);
    if (j["cmd"] == "done") done.push_back(j);
  }
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0]["stage"], "boot");
  ASSERT_EQ(done[0]["loaded"].size(), 2u);
  EXPECT_EQ(done[0]["loaded"][1]["addr"], 0x40001000u);
  // The logged CRC of the second chunk is LoaderCrc32 over its 904 bytes.
  EXPECT_EQ(done[0]["loaded"][1]["crc"], LoaderCrc32(image.data() + 4096, 904));
  EXPECT_EQ(done[1]["stage"], "setup");
}

TEST(BootRomLoader, PingsAfterACommandMeanAPowerCycle) {
  HandsetConfig config = TestConfig();
  config.ping_delay = 2;
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());
  // A ping delay of 2 gives 2 + 3 = 5 pings. After a command, the first ping restarts the boot ROM
  // and goes unanswered, so 6 are needed.
  ASSERT_EQ(PingUntilAnswered(port), 5);
  ASSERT_EQ(BootCommand(port, "info").status, "+ok+");
  // The first ping restarts the boot ROM, which then needs its power-up delay again.
  EXPECT_EQ(PingUntilAnswered(port), 6);
}

// With setup_loader off, the boot ROM's done goes straight to the flash loader stage.
TEST(BootRomLoader, WithoutSetupLoaderTheBootRomStartsTheFlashLoader) {
  HandsetConfig config = TestConfig();
  config.setup_loader = false;
  auto h = StartOrFail(config);
  ASSERT_TRUE(h);
  WirePort port(h->SlavePath());
  EXPECT_TRUE(ReachFlashLoader(port, *h, false));
}

}  // namespace
}  // namespace torvane::sim::test
