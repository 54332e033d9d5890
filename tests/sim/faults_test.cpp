/*
 * Tests the simulated handset's fault injection: each test starts a handset with one or more fault
 * texts, drives it to the stage the fault concerns, and checks that the answer changes exactly
 * where the text says and is normal afterwards. Faulty wraps the startup: it builds a config,
 * starts a SimHandset and opens a WirePort on its slave path, and Ready then reaches the flash
 * loader and syncs. Answer faults run as a parameterized table of check lambdas, identity faults
 * as a table of INFO words to compare, and boot-ROM and line faults as single tests. The fault
 * texts take the forms "kind:COMMAND@n", "kind:COMMAND@a-b", "kind@n", "kind=value" or a bare
 * kind.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "loader/loader_crc.h"
#include "tests/sim/wire_port.h"
#include "tests/support/sim_fault.h"

namespace torvane::sim::test {
namespace {

// One sector is 0x20000 = 128 KB; the OPEN payloads below open sector 0 at address 0 with this
// size.
constexpr std::uint32_t kSector = 0x20000;
// The same SETP payload as flash_loader_test's family-0 setup; SETP must succeed before OPEN is
// accepted.
const Bytes kSetup = Words({2, 0x0201227e, 0, 0, 0});

// A family-0 handset without setup loader, in contact and in sync, with faults.
struct Faulty {
  // Constructors cannot use ASSERT, so a failed start is only recorded with EXPECT_TRUE and leaves
  // both handset and port null; callers check handset or Ready before they touch port.
  explicit Faulty(const std::vector<std::string>& faults, int family = 0) {
    HandsetConfig config = TestConfig();
    config.setup_loader = false;
    config.family = family;
    config.faults = torvane::test::Faults(faults);
    std::string error;
    handset = SimHandset::Start(config, &error);
    EXPECT_TRUE(handset) << error;
    // port is created only for a running handset, which is why Ready tests handset before it
    // dereferences port.
    if (handset) port = std::make_unique<WirePort>(handset->SlavePath());
  }
  // False when the handset did not start, the flash loader was not reached, or "syn!" did not come
  // back within 1000 after SYNC. The boot-ROM tests skip Ready because their faults act before the
  // flash loader.
  bool Ready() {
    if (!handset || !ReachFlashLoader(*port, *handset, false)) return false;
    port->Send("SYNC");
    return port->WaitFor("syn!", 1000);
  }
  // Builds the twelve-word TXDT header and sends data as the body: word 0 is the address, words 1
  // and 6 are the length and word 7 is the CRC of the data. For 64 bytes at 0x40 the header starts
  // {0x40, 64, ...} and carries 64 again in word 6.
  Answer Txdt(std::uint32_t address, const Bytes& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return FlashCommand(*port, "TXDT", Words({address, n, 1, 1, 1, 0, n, LoaderCrc32(data.data(), n), 0, 0, 0, 0}),
                        data);
  }
  std::unique_ptr<SimHandset> handset;
  std::unique_ptr<WirePort> port;
};

// A test name from a fault text: its letters and digits.
std::string TestName(const std::string& text) {
  std::string name;
  for (char c : text) {
    // The cast keeps isalnum defined for chars with the high bit set, which are negative as plain
    // char.
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// One answer-fault case: the fault text and the check that runs on a ready handset.
struct AnswerFault {
  const char* fault;
  std::function<void(Faulty&)> check;
};

class AnswerFaults : public ::testing::TestWithParam<AnswerFault> {};

TEST_P(AnswerFaults, FireOnTheNamedOccurrenceOnly) {
  Faulty f({GetParam().fault});
  ASSERT_TRUE(f.Ready());
  GetParam().check(f);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnswerFaults,
    ::testing::Values(
        AnswerFault{"error:OPEN@1",
                    [](Faulty& f) {
                      // SETP comes first because OPEN is refused before setup.
                      ASSERT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
                      const Bytes open = Words({0, 0, kSector, 0x11, 0xFF});
                      // Occurrence 1 fails with code 12 in the first data word, and the identical
                      // second OPEN then succeeds, so only the named occurrence fires.
                      const Answer first = FlashCommand(*f.port, "OPEN", open);
                      EXPECT_EQ(first.status, "-err");
                      EXPECT_EQ(WordAt(first.data, 0), 12u);
                      EXPECT_EQ(FlashCommand(*f.port, "OPEN", open).status, "+ok!");
                    }},
        AnswerFault{"error:TXDT@2-3",
                    [](Faulty& f) {
                      ASSERT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
                      ASSERT_EQ(FlashCommand(*f.port, "OPEN", Words({0, 0, kSector, 0x11, 0xFF})).status, "+ok!");
                      // The range @2-3 covers the second and third TXDT, so the first and fourth
                      // succeed.
                      const char* expected[] = {"+ok!", "-err", "-err", "+ok!"};
                      for (std::uint32_t i = 0; i < 4; ++i) {
                        // The writes go to 0, 64, 128 and 192, so no write overlaps another and
                        // the fourth can succeed after two refused ones.
                        EXPECT_EQ(f.Txdt(i * 64, Bytes(64, 0x11)).status, expected[i]) << "TXDT " << i + 1;
                      }
                    }},
        AnswerFault{"bad-crc:VRFY@1",
                    [](Faulty& f) {
                      ASSERT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
                      // A bad-crc answer still arrives complete; only its CRC check fails.
                      const Answer first = FlashCommand(*f.port, "VRFY", Words({0, 16}));
                      EXPECT_TRUE(first.complete);
                      EXPECT_FALSE(first.crc_ok);
                      EXPECT_TRUE(FlashCommand(*f.port, "VRFY", Words({0, 16})).crc_ok);
                    }},
        AnswerFault{"drop:SETP@1",
                    [](Faulty& f) {
                      // The frame is sent raw and read with a 300 timeout, because a dropped
                      // answer never arrives; the retry afterwards is answered.
                      f.port->Send(FlashFrame("SETP", kSetup));
                      EXPECT_FALSE(ReadFlashAnswer(*f.port, "SETP", 300).complete);
                      EXPECT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
                    }},
        AnswerFault{"astray@1",
                    [](Faulty& f) {
                      // The four stray bytes come ahead of the SETP answer and end up in skipped,
                      // while the status is still read correctly.
                      const Answer a = FlashCommand(*f.port, "SETP", kSetup);
                      EXPECT_EQ(a.status, "+ok!");
                      EXPECT_EQ(a.skipped, Text("?!!?"));
                    }},
        AnswerFault{"msg:SETP@1",
                    [](Faulty& f) {
                      const Answer a = FlashCommand(*f.port, "SETP", kSetup);
                      EXPECT_EQ(a.status, "+ok!");
                      const std::string text = "flash loader ready";
                      // Expected message block: "*msg", the text length as a little-endian word
                      // (18 here), the text, its CRC and "msg.".
                      const Bytes block = Cat({Text("*msg"), Le32(static_cast<std::uint32_t>(text.size())), Text(text),
                                               Le32(LoaderCrc32(text.data(), text.size())), Text("msg.")});
                      EXPECT_EQ(a.skipped, block);
                    }},
        AnswerFault{"dump:SETP@1",
                    [](Faulty& f) {
                      const Answer a = FlashCommand(*f.port, "SETP", kSetup);
                      EXPECT_EQ(a.status, "+ok!");
                      const Bytes erased(64, 0xFF);
                      // Expected dump block: "*dmp", the words 0, 63 and 64, 64 bytes of 0xFF,
                      // their CRC and "dmp.".
                      const Bytes block = Cat({Text("*dmp"), Words({0, 63, 64}), erased,
                                               Le32(LoaderCrc32(erased.data(), 64)), Text("dmp.")});
                      EXPECT_EQ(a.skipped, block);
                    }}),
    [](const ::testing::TestParamInfo<AnswerFault>& info) { return TestName(info.param.fault); });

// Boot-ROM commands need only a ping answer, not Ready. The chunk is an address word, a length of
// 8 and eight bytes; the second identical send gets "nack" and the third is taken.
TEST(BootFaults, NackOfTheNthDataThenTheRetryIsTaken) {
  Faulty f({"nack:data@2"});
  ASSERT_TRUE(f.handset);
  ASSERT_GT(PingUntilAnswered(*f.port), 0);
  const Bytes chunk = Cat({Words({0x40000000u, 8}), Bytes(8, 1)});
  EXPECT_EQ(BootCommand(*f.port, "data", chunk).status, "+ok+");
  EXPECT_EQ(BootCommand(*f.port, "data", chunk).status, "nack");
  EXPECT_EQ(BootCommand(*f.port, "data", chunk).status, "+ok+");
}

TEST(BootFaults, DroppedInfoAnswerAndCorruptedInfoCrc) {
  // Two faults on one command at different occurrences: the first info answer is dropped, the
  // second arrives with a bad CRC, and the third is correct.
  Faulty f({"drop:info@1", "bad-crc:info@2"});
  ASSERT_TRUE(f.handset);
  ASSERT_GT(PingUntilAnswered(*f.port), 0);
  f.port->Send(BootFrame("info"));
  EXPECT_FALSE(ReadBootAnswer(*f.port, "info", 300).complete);
  const Answer second = BootCommand(*f.port, "info");
  EXPECT_TRUE(second.complete);
  EXPECT_FALSE(second.crc_ok);
  EXPECT_TRUE(BootCommand(*f.port, "info").crc_ok);
}

// One identity case: the fault text, the handset family, the index of the INFO data word to read
// and the value it must hold.
struct IdentityFault {
  const char* fault;
  int family;
  std::size_t word;
  std::uint32_t value;
};

class IdentityFaults : public ::testing::TestWithParam<IdentityFault> {};

TEST_P(IdentityFaults, InfoReportsWhatTheStationMustRefuse) {
  Faulty f({GetParam().fault}, GetParam().family);
  ASSERT_TRUE(f.Ready());
  // The INFO request carries 36 zero bytes, nine words.
  const Answer info = FlashCommand(*f.port, "INFO", Bytes(36, 0));
  ASSERT_EQ(info.status, "+ok!");
  EXPECT_EQ(WordAt(info.data, GetParam().word), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Faults, IdentityFaults,
                         ::testing::Values(IdentityFault{"legacy-loader", 0, 0, 0x041A},  // V4.26
                                           IdentityFault{"legacy-loader", 1, 0, 0x0509},  // V5.9
                                           IdentityFault{"unknown-chip", 0, 2, 0x00FFDEAD},
                                           IdentityFault{"unknown-chip", 1, 3, 0x0000DEAD}),
                         [](const ::testing::TestParamInfo<IdentityFault>& info) {
                           // Names such as "unknownchipFamily1" stay unique because the same fault
                           // appears once per family.
                           return TestName(info.param.fault) + "Family" + std::to_string(info.param.family);
                         });

// The path to the flash loader is taken by hand here: a ping, one 4-byte data chunk, done, then
// the stage wait. The contact byte "*" then gets a two-byte answer whose second letter is what the
// fault alters.
TEST(HandsetFaults, WrongUartLetterInTheContactAnswer) {
  Faulty f({"wrong-uart"});
  ASSERT_TRUE(f.handset);
  ASSERT_GT(PingUntilAnswered(*f.port), 0);
  ASSERT_EQ(BootCommand(*f.port, "data", Cat({Words({0x40020000u, 4}), Bytes(4, 0)})).status, "+ok+");
  ASSERT_EQ(BootCommand(*f.port, "done").status, "+ok+");
  ASSERT_TRUE(f.handset->WaitForStage(Stage::kFlashLoader, 2000));
  f.port->Send("*");
  EXPECT_EQ(f.port->Read(2), Text("#C"));
}

TEST(HandsetFaults, SilentHandsetAnswersNoPing) {
  Faulty f({"silent"});
  ASSERT_TRUE(f.handset);
  // With 12 pings none is answered; PingUntilAnswered returns 0 when no ping got an answer.
  EXPECT_EQ(PingUntilAnswered(*f.port, 12), 0);
}

TEST(HandsetFaults, UnplugClosesTheLineAtTheNthTransfer) {
  Faulty f({"unplug@2"});
  ASSERT_TRUE(f.Ready());
  ASSERT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
  ASSERT_EQ(FlashCommand(*f.port, "OPEN", Words({0, 0, kSector, 0x11, 0xFF})).status, "+ok!");
  EXPECT_EQ(f.Txdt(0, Bytes(32, 0)).status, "+ok!");
  const Bytes data(32, 0);
  // Only the header of the second TXDT goes out, without its 32 data bytes, because the line
  // closes on this transfer.
  f.port->Send(FlashFrame("TXDT", Words({32, 32, 1, 1, 1, 0, 32, LoaderCrc32(data.data(), 32), 0, 0, 0, 0})));
  EXPECT_TRUE(f.port->HungUp(2000));
  EXPECT_TRUE(f.handset->WaitForStage(Stage::kUnplugged, 2000));
}

TEST(HandsetFaults, FlippedBitIsFoundByVerification) {
  // The fault flips a bit at address 0x105; the data written at 0x100 puts that address at index
  // 5.
  Faulty f({"flip-bit=0x105"});
  ASSERT_TRUE(f.Ready());
  ASSERT_EQ(FlashCommand(*f.port, "SETP", kSetup).status, "+ok!");
  ASSERT_EQ(FlashCommand(*f.port, "OPEN", Words({0, 0, kSector, 0x11, 0xFF})).status, "+ok!");
  Bytes data(16);
  // Bytes 0x80 to 0x8F are all distinct, so a single flipped bit shows up in both CRC and content.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x80 + i);
  ASSERT_EQ(f.Txdt(0x100, data).status, "+ok!");
  // Still right until the sector is closed.
  EXPECT_EQ(WordAt(FlashCommand(*f.port, "VRFY", Words({0x100, 16})).data, 0), LoaderCrc32(data.data(), 16));
  ASSERT_EQ(FlashCommand(*f.port, "CLOS", Words({0})).status, "+ok!");
  const Answer v = FlashCommand(*f.port, "VRFY", Words({0x100, 16}));
  ASSERT_EQ(v.status, "+ok!");
  EXPECT_NE(WordAt(v.data, 0), LoaderCrc32(data.data(), 16));
  Bytes flipped = data;
  // Bit 0 of byte 5 flips, so 0x85 reads back as 0x84.
  flipped[5] ^= 0x01;
  EXPECT_EQ(f.handset->ReadFlash(0x100, 16), flipped);
}

}  // namespace
}  // namespace torvane::sim::test
