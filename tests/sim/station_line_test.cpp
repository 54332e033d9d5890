// The station line's far end driven from the console's side of its pty: the
// jig's text protocol, the supply's SCPI lines with their zero bytes, and the
// supply's output switching the simulated handsets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "loader/loader_crc.h"
#include "sim/sim_station_line.h"
#include "tests/sim/wire_port.h"
#include "tests/support/wait_until.h"

namespace torvane::sim::test {
namespace {

using std::chrono::milliseconds;
constexpr int kHangMs = static_cast<int>(milliseconds(torvane::test::kHangDeadline).count());

class StationLineTest : public ::testing::Test {
 protected:
  // Starts the line; it switches every handset added before.
  void Start(const StationLineConfig& config) {
    std::vector<SimHandset*> switched;
    for (auto& h : handsets_) switched.push_back(h.get());
    std::string error;
    sent_.clear();
    line_ = SimStationLine::Start(config, switched, &error);
    ASSERT_TRUE(line_) << error;
    port_ = std::make_unique<WirePort>(line_->SlavePath());
    ASSERT_TRUE(port_->IsOpen());
  }

  // A handset and the station's end of its port: handsets_[k], hports_[k].
  void AddHandset(const HandsetConfig& config) {
    std::string error;
    handsets_.push_back(SimHandset::Start(config, &error));
    ASSERT_TRUE(handsets_.back()) << error;
    hports_.push_back(std::make_unique<WirePort>(handsets_.back()->SlavePath()));
  }

  void StopAll() {
    line_.reset();
    hports_.clear();
    handsets_.clear();
  }

  // Sends bytes and waits until the line has taken them all in.
  void Send(const std::string& bytes) {
    sent_ += bytes;
    port_->Send(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(line_->WaitForBytes(sent_.size(), 3000)) << "sent " << sent_.size();
  }

  // Sends one console line and returns the jig's answer: the bytes that came
  // until the answer's line end, or "" when nothing came.
  std::string Ask(const std::string& line, int timeout_ms = 1000) {
    Send(line + "\r\n");
    std::string answer;
    for (;;) {
      const Bytes b = port_->Read(1, answer.empty() ? timeout_ms : 200);
      if (b.empty()) return answer;
      answer.push_back(static_cast<char>(b[0]));
      if (b[0] == '\n' || (cr_only_ && b[0] == '\r')) return answer;
    }
  }

  // Declared before the line, so that the line (which switches them) goes first.
  std::vector<std::unique_ptr<SimHandset>> handsets_;
  std::vector<std::unique_ptr<WirePort>> hports_;
  std::unique_ptr<SimStationLine> line_;
  std::unique_ptr<WirePort> port_;
  std::string sent_;
  bool cr_only_ = false;
};

struct Exchange {
  const char* line;
  const char* answer;  // "" for none
};

class JigTest : public StationLineTest {
 protected:
  void Expect(std::initializer_list<Exchange> exchanges) {
    for (const Exchange& e : exchanges) {
      // A line the jig does not answer must leave the wire quiet: the next
      // exchange's read would catch a stray reply.
      EXPECT_EQ(Ask(e.line, *e.answer ? 1000 : 150), e.answer) << e.line;
    }
  }
};

constexpr int kSeatMs = 400;

TEST_F(JigTest, PollsAnswerReadyOnlyForSeatedUnstartedHandsets) {
  StationLineConfig config;
  config.jig_positions = std::vector<int>{1, 3};
  config.seat_delay_ms = kSeatMs;
  Start(config);

  // Before the handler has seated anything, every position is not ready.
  Expect({{"RD01", "NR01\r\n"}, {"RD02", "NR02\r\n"}, {"RD03", "NR03\r\n"}});
  std::this_thread::sleep_for(milliseconds(kSeatMs + 50));
  Expect({{"RD01", "ST01\r\n"},
          {"RD02", "NR02\r\n"},  // no handset there
          {"RD03", "ST03\r\n"},
          {"RD03", "ST03\r\n"},  // still waiting for its OK
          {"OK03", ""},
          {"RD03", "NR03\r\n"},
          {"RD01", "ST01\r\n"}});

  // A report is acknowledged; the handler takes the handset out and seats
  // the next one after the seat delay.
  Expect({{"PS03", "TE03\r\n"}, {"RD03", "NR03\r\n"}, {"FL01", "TE01\r\n"}, {"RD01", "NR01\r\n"}});
  std::this_thread::sleep_for(milliseconds(kSeatMs + 50));
  Expect({{"RD03", "ST03\r\n"}, {"RD01", "ST01\r\n"}});

  const auto log = line_->JigLog();
  ASSERT_EQ(log.size(), 16u);
  EXPECT_EQ(log[4].line, "RD02");
  EXPECT_EQ(log[4].answer, "NR02\r\n");
  EXPECT_EQ(log[7].answer, "");  // OK03
}

TEST_F(JigTest, ReportsBuzzerAndLinesItDoesNotAnswer) {
  StationLineConfig config;
  config.jig_positions = std::vector<int>{2};
  config.seat_delay_ms = 0;
  Start(config);

  Expect({{"PS02", "TE02\r\n"},
          {"PS02", "TE02\r\n"},
          {"FL02", "TE02\r\n"},
          {"PS05", "TE05\r\n"},  // no handset there: still acknowledged
          {"BUZOFF", "BUZOFFOK\r\n"},
          // Positions outside 01..08, malformed numbers, unknown words.
          {"RD09", ""},
          {"PS00", ""},
          {"OK0A", ""},
          {"RD1", ""},
          {"RD012", ""},
          {"XY02", ""},
          {"BUZOFF1", ""},
          {"RD02", "ST02\r\n"}});
  EXPECT_EQ(line_->Reports(2).pass, 2u);
  EXPECT_EQ(line_->Reports(2).fail, 1u);
  EXPECT_EQ(line_->Reports(5).pass, 1u);
  EXPECT_EQ(line_->Reports(1).pass + line_->Reports(1).fail, 0u);
  EXPECT_TRUE(line_->SupplyLog().empty());
}

TEST_F(JigTest, ReplyEndingsAndTheSilentJig) {
  struct Case {
    bool cr_only, silent;
    const char* poll_answer;
    const char* buzzer_answer;
  };
  const Case cases[] = {{false, false, "ST01\r\n", "BUZOFFOK\r\n"},
                        {true, false, "ST01\r", "BUZOFFOK\r"},
                        {false, true, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cr_only " << c.cr_only << " silent " << c.silent);
    StationLineConfig config;
    config.jig_positions = std::vector<int>{1};
    config.seat_delay_ms = 0;
    config.jig_cr_only = c.cr_only;
    config.jig_silent = c.silent;
    cr_only_ = c.cr_only;
    Start(config);
    Expect({{"RD01", c.poll_answer}, {"BUZOFF", c.buzzer_answer}});
    // The silent jig still takes the lines in.
    EXPECT_EQ(line_->JigLog().size(), 2u);
    line_->Stop();
  }
}

TEST_F(StationLineTest, SupplyRecordHoldsEveryByteWithItsTime) {
  Start(StationLineConfig{});
  const std::string off("OUTP:STAT OFF\r\n\0", 16);
  const std::string settings("SOUR:VOLT 4.0\r\n\0SOUR:CURR 3.0\r\n\0", 32);
  const std::string on("OUTP:STAT ON\r\n\0", 15);
  EXPECT_TRUE(line_->SupplyOutputOn());  // the handsets are powered from the start
  Send(off);
  EXPECT_FALSE(line_->SupplyOutputOn());
  std::this_thread::sleep_for(milliseconds(300));
  // A jig line after a supply command: its leading zero byte is skipped.
  Send(settings + "RD01\r\n");
  EXPECT_EQ(port_->Read(6, 1000), Text("NR01\r\n"));
  Send("SOUR:VOLT 4,0\r\n");  // the supply does not know this form
  Send(on);

  const auto bytes = line_->ReceivedBytes();
  std::string stream;
  for (const ReceivedByte& b : bytes) stream.push_back(static_cast<char>(b.byte));
  EXPECT_EQ(stream, sent_);
  ASSERT_EQ(bytes.size(), sent_.size());
  // The gap is kept: the settings came at least 300 ms after the off command.
  EXPECT_GE(bytes[off.size()].t_ms - bytes[0].t_ms, 300);
  for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_LE(bytes[i - 1].t_ms, bytes[i].t_ms);

  const auto log = line_->SupplyLog();
  ASSERT_EQ(log.size(), 5u);
  const char* lines[] = {"OUTP:STAT OFF", "SOUR:VOLT 4.0", "SOUR:CURR 3.0", "SOUR:VOLT 4,0", "OUTP:STAT ON"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].line, lines[i]);
    EXPECT_EQ(log[i].understood, i != 3) << lines[i];
  }
  const SupplyState state = line_->Supply();
  EXPECT_TRUE(state.output_on);
  EXPECT_DOUBLE_EQ(state.volts, 4.0);
  EXPECT_DOUBLE_EQ(state.amps, 3.0);
  ASSERT_EQ(line_->JigLog().size(), 1u);
  EXPECT_EQ(line_->JigLog()[0].line, "RD01");
}

const std::string kOff("OUTP:STAT OFF\r\n\0", 16);
const std::string kOn("OUTP:STAT ON\r\n\0", 15);

int CountCommands(const SimHandset& h, const std::string& cmd) {
  int n = 0;
  for (const std::string& line : h.CommandLog()) {
    if (line.find("\"cmd\":\"" + cmd + "\"") != std::string::npos) ++n;
  }
  return n;
}

TEST_F(StationLineTest, SupplyOutputSwitchesEveryHandset) {
  for (int k = 0; k < 2; ++k) {
    AddHandset(TestConfig());
    EXPECT_EQ(PingUntilAnswered(*hports_[k]), 5);  // powered from the start
  }
  Start(StationLineConfig{});

  Send(kOff);
  for (std::size_t k = 0; k < handsets_.size(); ++k) {
    ASSERT_TRUE(handsets_[k]->WaitForStage(Stage::kPoweredOff, 2000));
    EXPECT_FALSE(handsets_[k]->PowerIsOn());
    EXPECT_EQ(PingUntilAnswered(*hports_[k], 10), 0) << "a handset without power answered";
  }
  Send(kOn);
  for (std::size_t k = 0; k < handsets_.size(); ++k) {
    ASSERT_TRUE(handsets_[k]->WaitForStage(Stage::kBootRom, 2000));
    // The boot ROM starts afresh: its pings to ignore count again.
    EXPECT_EQ(PingUntilAnswered(*hports_[k]), 5);
    EXPECT_EQ(CountCommands(*handsets_[k], "off"), 1);
    EXPECT_EQ(CountCommands(*handsets_[k], "on"), 1);
  }
}

class HandsetPowerTest : public StationLineTest {
 protected:
  static constexpr std::uint32_t kWindowMs = 300;

  void StartHandset(bool firmware) {
    HandsetConfig config = TestConfig();
    config.setup_loader = false;
    config.firmware = firmware;
    config.power_up_window_ms = kWindowMs;
    AddHandset(config);
    handset_ = handsets_.back().get();
    hport_ = hports_.back().get();
  }

  // A download in short: one write into sector 0 of the default chip, then DONE.
  void Program() {
    ASSERT_TRUE(ReachFlashLoader(*hport_, *handset_, false));
    ASSERT_EQ(FlashCommand(*hport_, "SETP", Words({2, 0x0201227e, 0, 0, 0})).status, "+ok!");
    ASSERT_EQ(FlashCommand(*hport_, "OPEN", Words({0, 0, 0x20000, 0x11, 0xFF})).status, "+ok!");
    const Bytes data(64, 0x12);
    const Bytes txdt = Words({0x100, 64, 1, 1, 1, 0, 64, LoaderCrc32(data.data(), 64), 0, 0, 0, 0});
    ASSERT_EQ(FlashCommand(*hport_, "TXDT", txdt, data).status, "+ok!");
    ASSERT_EQ(FlashCommand(*hport_, "CLOS", Words({0})).status, "+ok!");
    ASSERT_EQ(FlashCommand(*hport_, "DONE").status, "+ok!");
  }

  SimHandset* handset_ = nullptr;
  WirePort* hport_ = nullptr;
};

TEST_F(HandsetPowerTest, AfterPowerUpTheFirmwareBootsUnlessAPingComesInTheWindow) {
  struct Case {
    const char* name;
    bool firmware, programmed, ping_in_window;
    Stage after_window;
  };
  const Case cases[] = {
      {"programmed firmware", true, true, false, Stage::kFirmware},
      {"ping in the window", true, true, true, Stage::kBootRom},
      {"nothing programmed", true, false, false, Stage::kBootRom},
      {"no firmware", false, true, false, Stage::kBootRom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartHandset(c.firmware);
    if (c.programmed) Program();
    Start(StationLineConfig{});
    Send(kOff);
    ASSERT_TRUE(handset_->WaitForStage(Stage::kPoweredOff, 2000));
    Send(kOn);
    ASSERT_TRUE(handset_->WaitForStage(Stage::kBootRom, 2000));
    if (c.ping_in_window) hport_->Send("?");
    if (c.after_window == Stage::kFirmware) {
      EXPECT_TRUE(handset_->WaitForStage(Stage::kFirmware, kHangMs));
    } else {
      // Staying is no event to wait for: the window passes, and the handset
      // is still in its boot ROM after it.
      std::this_thread::sleep_for(milliseconds(kWindowMs + 200));
    }
    EXPECT_STREQ(StageName(handset_->CurrentStage()), StageName(c.after_window));
    if (c.after_window == Stage::kFirmware) {
      // The station's NVM reset after a power cycle: trace mode at the
      // service rate, then the reset is confirmed.
      EXPECT_EQ(handset_->CurrentBaud(), 38400u);
      EnterTraceMode(*hport_);
      hport_->Send(ServiceFrame("NVMFullReset"));
      EXPECT_EQ(ReadResultText(*hport_), "NVMFullRest:DONE\n");
    } else {
      EXPECT_GT(PingUntilAnswered(*hport_), 0);
    }
    StopAll();
  }
}

TEST_F(HandsetPowerTest, OffAndOnBeforeTheHandsetWokeStillRestartIt) {
  StartHandset(true);
  Program();
  ASSERT_TRUE(handset_->WaitForStage(Stage::kFirmware, 2000));
  EnterTraceMode(*hport_);
  hport_->Send(ServiceFrame("NVMFullReset"));
  ASSERT_EQ(ReadResultText(*hport_), "NVMFullRest:DONE\n");

  handset_->SetPower(false);
  handset_->SetPower(true);
  EXPECT_TRUE(handset_->WaitForStage(Stage::kBootRom, 2000));
  EXPECT_TRUE(handset_->WaitForStage(Stage::kFirmware, kWindowMs + 2000));
  EXPECT_EQ(CountCommands(*handset_, "off"), 1);
  EXPECT_EQ(CountCommands(*handset_, "on"), 1);
  // A restarted firmware is out of trace mode: the reset frame alone goes unanswered.
  hport_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_TRUE(hport_->ReadFor(200).empty());
}

}  // namespace
}  // namespace torvane::sim::test
