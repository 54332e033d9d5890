#include "loader/download_link.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loader/link_io.h"
#include "platform/operator_prompt.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_operator_prompt.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Against a pseudo-terminal: the real device layer, the real time-outs.

class DownloadLinkPtyTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kPort = 5;

  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_FALSE(dir_.dir().empty());
    dir_.WritePortMap({{kPort, pty_.slave_path()}});
    link_.SetPortMapDir(dir_.dir());
    ASSERT_TRUE(link_.Open(kPort, 115200));
    ASSERT_TRUE(link_.SetLineFormat(115200, 8, 0, 0));
  }
  void TearDown() override { link_.Close(); }

  test::PtyPair pty_;
  test::TempDir dir_;
  test::RecordingOperatorPrompt prompt_;
  DownloadLink link_{&prompt_};
};

TEST_F(DownloadLinkPtyTest, OpensTheMappedPortAndMovesBytesBothWays) {
  EXPECT_TRUE(link_.IsOpen());
  EXPECT_EQ(link_.port_name(), "\\\\.\\COM5");
  EXPECT_EQ(link_.device_path(), pty_.slave_path());

  std::size_t written = 0;
  ASSERT_TRUE(link_.Send("sync", 4, &written));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(pty_.Read(4, std::chrono::seconds(2)), "sync");

  // Raw line: CR, LF, NUL and XOFF come through untouched.
  const std::string reply("ok\r\n\0\x13", 6);
  ASSERT_TRUE(pty_.Write(reply));
  link_.SetReadTimeout(2000);
  char buf[16] = {};
  ASSERT_EQ(link_.Receive(buf, reply.size()), reply.size());
  EXPECT_EQ(std::string(buf, reply.size()), reply);
}

// A pseudo-terminal takes any rate of the table and reports it back.
TEST_F(DownloadLinkPtyTest, EveryTableRateReadsBackOnAPty) {
  for (std::uint32_t baud : {9600u, 115200u, 460800u, 921600u}) {
    EXPECT_TRUE(link_.CanRunAt(baud)) << baud << ": " << link_.open_error();
    EXPECT_TRUE(link_.SetLineFormat(baud, 8, 0, 0)) << baud << ": " << link_.open_error();
  }
}

TEST_F(DownloadLinkPtyTest, ImmediateReadReturnsAtOnceWithWhatIsQueued) {
  char buf[8];
  std::vector<double> samples;
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(link_.Receive(buf, 4), 0u);
    samples.push_back(MillisecondsSince(start));
  }
  std::sort(samples.begin(), samples.end());
  std::printf("immediate Receive(4), nothing queued, 21 reads: min %.3f median %.3f max %.3f ms\n",
              samples.front(), samples[samples.size() / 2], samples.back());
  RecordProperty("immediate_empty_read_median_us", static_cast<int>(samples[samples.size() / 2] * 1000));
  EXPECT_LT(samples[samples.size() / 2], 100.0);  // sanity only; the link waits about 1 ms

  ASSERT_TRUE(pty_.Write("abc"));
  EXPECT_EQ(link_.Receive(buf, 8), 3u) << "queued bytes come back, short of the request";
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(DownloadLinkPtyTest, TimedReadEndsAtItsTimeOutWithTheBytesThatCame) {
  EXPECT_EQ(link_.SetReadTimeout(250), 0u);
  ASSERT_TRUE(pty_.Write("xyz"));
  char buf[10];
  const auto start = Clock::now();
  const std::size_t got = link_.Receive(buf, sizeof(buf));
  const double ms = MillisecondsSince(start);
  std::printf("Receive(10) with a 250 ms time-out, 3 bytes sent: %.3f ms\n", ms);
  RecordProperty("timed_read_250_us", static_cast<int>(ms * 1000));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buf, got), "xyz");
  EXPECT_GE(ms, 249.0) << "a total time-out must not end the read early";
  EXPECT_LT(ms, 2000.0);

  // All requested bytes there: the read does not wait for the time-out.
  EXPECT_EQ(link_.SetReadTimeout(5000), 250u);
  ASSERT_TRUE(pty_.Write("1234"));
  const auto start2 = Clock::now();
  EXPECT_EQ(link_.Receive(buf, 4), 4u);
  EXPECT_LT(MillisecondsSince(start2), 2500.0);
}

// When the far end has gone, reads fail at once; the link must still pace
// its caller by the time-out instead of letting a read loop spin a core, and
// say that the device is gone.
TEST_F(DownloadLinkPtyTest, ReadsOnALineWhoseFarEndWentAwayStillWaitOutTheirTimeOut) {
  ASSERT_TRUE(pty_.Write("ab"));
  char buf[10];
  link_.SetReadTimeout(2000);
  ASSERT_EQ(link_.Receive(buf, 2), 2u);
  pty_.CloseMaster();
  link_.SetReadTimeout(150);
  timespec cpu0{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const auto start = Clock::now();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(link_.Receive(buf, sizeof(buf)), 0u);
  const double wall_ms = MillisecondsSince(start);
  timespec cpu1{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  const double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  EXPECT_GE(wall_ms, 299.0);
  EXPECT_LT(cpu_ms, wall_ms / 2) << "reading a dead line must not spin";
  // ... and the link says the device has gone, for the loops that can end early.
  EXPECT_TRUE(link_.device_gone());
  EXPECT_NE(link_.device_gone_reason().find(": "), std::string::npos) << link_.device_gone_reason();
  std::size_t written = 1;
  link_.Send("x", 1, &written);
  EXPECT_EQ(written, 0u);
}

TEST_F(DownloadLinkPtyTest, APortHeldByAnotherLinkDoesNotOpenUntilClosed) {
  DownloadLink other(&prompt_);
  other.SetPortMapDir(dir_.dir());
  EXPECT_FALSE(other.Open(kPort, 115200));
  link_.Close();
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_TRUE(other.Open(kPort, 115200));
  other.Close();
  EXPECT_TRUE(prompt_.texts().empty());
}

TEST(DownloadLinkOpenTest, PortsThatDoNotExistGiveFalseWithoutAPrompt) {
  test::TempDir dir;
  {
    std::ofstream(dir.dir() + "not-a-tty") << "x";
  }
  dir.WritePortMap({{7, dir.dir() + "no-such-device"}, {8, dir.dir() + "not-a-tty"}});
  // COM 200 is not mapped: its default device does not exist on a test machine.
  for (const std::uint16_t port : {7, 8, 200}) {
    test::RecordingOperatorPrompt prompt;
    DownloadLink link(&prompt);
    link.SetPortMapDir(dir.dir());
    EXPECT_FALSE(link.Open(port, 115200)) << "COM" << port;
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(prompt.texts().empty()) << "COM" << port;
    std::size_t written = 1;
    EXPECT_FALSE(link.Send("x", 1, &written));
    EXPECT_EQ(written, 0u);
  }
}

// ---------------------------------------------------------------------------
// Against a recording device: what the link asks of the driver.

struct DeviceRecord {
  SerialLineSettings driver;  // what the driver reports before any change
  bool refuse_settings = false;
  // Like a UART whose clock tops out here: a higher rate is taken without a
  // word and the line keeps the rate it had (0: any rate).
  std::uint32_t top_baud = 0;
  int refuse_timeouts = 0;  // refuse the next this many time-out settings
  std::vector<SerialLineSettings> applied;
  std::vector<SerialTimeouts> timeouts;
  std::vector<std::string> calls;  // "queues", "purge", "purge-clear", "line", "timeouts", "close"
};

class RecordingDevice : public SerialDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceRecord> r) : r_(std::move(r)) {}
  bool SetQueueSizes(std::uint32_t in, std::uint32_t out) override {
    r_->calls.push_back("queues " + std::to_string(in) + "/" + std::to_string(out));
    return true;
  }
  bool GetLineSettings(SerialLineSettings* s) override {
    *s = r_->applied.empty() ? r_->driver : r_->applied.back();
    return true;
  }
  bool SetLineSettings(const SerialLineSettings& s) override {
    r_->calls.push_back("line");
    if (r_->refuse_settings) return false;
    SerialLineSettings kept = s;
    if (r_->top_baud != 0 && s.baud > r_->top_baud) {
      kept.baud = r_->applied.empty() ? r_->driver.baud : r_->applied.back().baud;
    }
    r_->applied.push_back(kept);
    return true;
  }
  bool SetTimeouts(const SerialTimeouts& t) override {
    r_->calls.push_back("timeouts");
    if (r_->refuse_timeouts > 0) {
      --r_->refuse_timeouts;
      return false;
    }
    r_->timeouts.push_back(t);
    return true;
  }
  void Purge(bool abort_pending, bool, bool) override {
    r_->calls.push_back(abort_pending ? "purge" : "purge-clear");
  }
  void ClearError() override {}
  bool Read(void*, std::size_t, std::size_t* count, bool* failed) override {
    *count = 0;
    *failed = false;
    return true;
  }
  bool Write(const void*, std::size_t length, std::size_t* count, bool* failed) override {
    *count = length;
    *failed = false;
    return true;
  }
  void Close() override { r_->calls.push_back("close"); }

 private:
  std::shared_ptr<DeviceRecord> r_;
};

class DownloadLinkDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_->driver.baud = 9600;
    record_->driver.parity_check = true;  // a driver flag Open must leave alone
    record_->driver.dtr_on = true;
    link_.SetDeviceOpener([this](const std::string&) {
      return std::make_unique<RecordingDevice>(record_);
    });
  }
  std::shared_ptr<DeviceRecord> record_ = std::make_shared<DeviceRecord>();
  test::RecordingOperatorPrompt prompt_;
  DownloadLink link_{&prompt_};
};

TEST_F(DownloadLinkDriverTest, OpenSetsQueuesPurgesImmediateReadsAnd8N1) {
  ASSERT_TRUE(link_.Open(3, 115200));
  EXPECT_EQ(record_->calls,
            (std::vector<std::string>{"queues 4096/4096", "purge", "timeouts", "line"}));
  ASSERT_EQ(record_->timeouts.size(), 1u);
  EXPECT_EQ(record_->timeouts[0].read_mode, SerialTimeouts::ReadMode::kFirstByte);
  EXPECT_EQ(record_->timeouts[0].read_ms, 1u);
  EXPECT_EQ(record_->timeouts[0].write_ms, 0u);
  const SerialLineSettings& s = record_->applied.at(0);
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, kParityNone);
  EXPECT_EQ(s.stop_bits, kOneStopBit);
  EXPECT_FALSE(s.dtr_on);
  EXPECT_FALSE(s.rts_on);
  EXPECT_TRUE(s.parity_check) << "flags Open does not own stay as the driver had them";
  EXPECT_FALSE(s.plain_line);
  EXPECT_EQ(link_.read_timeout(), 0u);
}

TEST_F(DownloadLinkDriverTest, RefusedSettingsPromptFailAndReleaseThePort) {
  record_->refuse_settings = true;
  EXPECT_FALSE(link_.Open(3, 115200));
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_EQ(prompt_.texts(), std::vector<std::string>{"Fail!!"});
  EXPECT_EQ(record_->calls.back(), "close");
}

// The rate is read back after every change; a driver that kept another one
// refuses the job by the port's name, the rate asked and the rate it keeps.
TEST_F(DownloadLinkDriverTest, ARateTheDriverDoesNotMakeIsRefusedByName) {
  record_->top_baud = 115200;
  const std::string refusal = "/dev/ttyS2 cannot run at 921600 (the driver keeps 115200)";

  ASSERT_TRUE(link_.Open(3, 115200));
  EXPECT_TRUE(link_.CanRunAt(115200));
  EXPECT_TRUE(link_.CanRunAt(57600));
  EXPECT_EQ(record_->applied.back().baud, 115200u) << "a trial puts the old rate back";
  EXPECT_FALSE(link_.CanRunAt(921600));
  EXPECT_EQ(link_.open_error(), refusal);
  EXPECT_EQ(record_->applied.back().baud, 115200u);
  EXPECT_EQ(record_->calls.back(), "purge");
  EXPECT_TRUE(link_.IsOpen());

  EXPECT_FALSE(link_.SetLineFormat(921600, 8, 0, 0));
  EXPECT_EQ(link_.open_error(), refusal);
  EXPECT_TRUE(link_.SetLineFormat(115200, 8, 0, 0));
  EXPECT_EQ(link_.open_error(), "");
  link_.Close();

  // Opening at such a rate: refused like any setting the driver does not take.
  record_->applied.clear();
  record_->driver.baud = 9600;
  EXPECT_FALSE(link_.Open(3, 921600));
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_EQ(link_.open_error(), "/dev/ttyS2 cannot run at 921600 (the driver keeps 9600)");
  EXPECT_EQ(record_->calls.back(), "close");
  EXPECT_EQ(prompt_.texts(), std::vector<std::string>{"Fail!!"});
}

TEST_F(DownloadLinkDriverTest, SetReadTimeoutReturnsWhatItReplacesAndSkipsUnchangedValues) {
  ASSERT_TRUE(link_.Open(3, 115200));
  struct Step {
    std::uint32_t ms;
    std::uint32_t returns;
    std::size_t timeout_calls_after;  // Open made the first
  } steps[] = {
      {250, 0, 2}, {250, 250, 2}, {1000, 250, 3}, {1000, 1000, 3}, {0, 1000, 4}, {0, 0, 4},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(link_.SetReadTimeout(st.ms), st.returns) << st.ms;
    EXPECT_EQ(record_->timeouts.size(), st.timeout_calls_after) << st.ms;
  }
  // 250 and 1000 are total time-outs; 0 is the immediate setting again, not
  // a read without a time-out.
  EXPECT_EQ(record_->timeouts[1].read_mode, SerialTimeouts::ReadMode::kTotal);
  EXPECT_EQ(record_->timeouts[1].read_ms, 250u);
  EXPECT_EQ(record_->timeouts[3].read_mode, SerialTimeouts::ReadMode::kFirstByte);
  EXPECT_EQ(record_->timeouts[3].read_ms, 1u);
}

// A refused time-out is no previous value: putting "it" back would turn a
// timed link into an immediate one.
TEST_F(DownloadLinkDriverTest, ARefusedReadTimeoutKeepsTheOldOneAndLeavesNothingToPutBack) {
  ASSERT_TRUE(link_.Open(3, 115200));
  ASSERT_EQ(link_.SetReadTimeout(250), 0u);
  record_->refuse_timeouts = 1;
  EXPECT_EQ(link_.SetReadTimeout(1000), std::nullopt);
  EXPECT_EQ(link_.read_timeout(), 250u);

  {
    const ScopedReadTimeout scoped(link_, 3000);
    EXPECT_EQ(link_.read_timeout(), 3000u);
  }
  EXPECT_EQ(link_.read_timeout(), 250u);
  EXPECT_EQ(record_->timeouts.back().read_ms, 250u);

  const std::size_t applied = record_->timeouts.size();
  record_->refuse_timeouts = 1;
  { const ScopedReadTimeout refused(link_, 3000); }
  EXPECT_EQ(link_.read_timeout(), 250u);
  EXPECT_EQ(record_->timeouts.size(), applied);
}

TEST_F(DownloadLinkDriverTest, SetLineFormatMapsStopBitCodesAndPurgesFirst) {
  ASSERT_TRUE(link_.Open(3, 115200));
  struct Case {
    std::uint8_t code;
    std::uint8_t stop_bits;
  } cases[] = {{0, kOneStopBit}, {1, kOneAndHalfStopBits}, {2, kTwoStopBits}, {7, kOneStopBit}};
  for (const Case& c : cases) {
    record_->calls.clear();
    ASSERT_TRUE(link_.SetLineFormat(921600, 7, kParityEven, c.code));
    EXPECT_EQ(record_->calls, (std::vector<std::string>{"purge", "line"}));
    const SerialLineSettings& s = record_->applied.back();
    EXPECT_EQ(s.stop_bits, c.stop_bits) << int(c.code);
    EXPECT_EQ(s.baud, 921600u);
    EXPECT_EQ(s.data_bits, 7);
    EXPECT_EQ(s.parity, kParityEven);
  }
}

TEST_F(DownloadLinkDriverTest, InstrumentLineChecksParityOnlyForOddCodes) {
  ASSERT_TRUE(link_.Open(1, 9600));
  for (const std::uint8_t parity : {kParityNone, kParityOdd, kParityEven, kParityMark}) {
    record_->calls.clear();
    ASSERT_TRUE(link_.SetInstrumentLine(9600, 8, parity, 0));
    EXPECT_EQ(record_->calls, (std::vector<std::string>{"line", "timeouts", "purge-clear"}));
    const SerialLineSettings& s = record_->applied.back();
    EXPECT_EQ(s.parity, parity);
    EXPECT_EQ(s.parity_check, (parity & 1) != 0) << int(parity);
    EXPECT_TRUE(s.dtr_on);
    EXPECT_TRUE(s.rts_on);
    EXPECT_TRUE(s.plain_line);
    EXPECT_EQ(record_->timeouts.back().read_mode, SerialTimeouts::ReadMode::kTotal);
    EXPECT_EQ(record_->timeouts.back().read_ms, 5000u);
    EXPECT_EQ(record_->timeouts.back().write_ms, 5000u);
  }
}

// The station line's reads change the read time-out byte by byte; a write
// time-out lost on the way would leave the next write to a stalled line
// without any bound. The handset links keep writes without a time-out.
TEST_F(DownloadLinkDriverTest, WriteTimeOutOutlivesReadTimeOutChanges) {
  ASSERT_TRUE(link_.Open(1, 9600));
  ASSERT_TRUE(link_.SetInstrumentLine(9600, 8, kParityNone, 0));
  ASSERT_TRUE(link_.SetWriteTimeout(50));
  for (const std::uint32_t read_ms : {20u, 0u, 1000u}) {
    ASSERT_TRUE(link_.SetReadTimeout(read_ms)) << read_ms;
    EXPECT_EQ(record_->timeouts.back().write_ms, 50u) << "after a read time-out of " << read_ms;
  }
  EXPECT_EQ(record_->timeouts.back().read_ms, 1000u) << "the write time-out leaves the read time-out be";

  // A refused write time-out changes nothing.
  record_->refuse_timeouts = 1;
  EXPECT_FALSE(link_.SetWriteTimeout(70));
  EXPECT_EQ(link_.write_timeout(), 50u);
  ASSERT_TRUE(link_.SetReadTimeout(20));
  EXPECT_EQ(record_->timeouts.back().write_ms, 50u);

  // A new Open is a handset link again: writes wait until done.
  ASSERT_TRUE(link_.Open(1, 115200));
  EXPECT_EQ(record_->timeouts.back().write_ms, 0u);
  ASSERT_TRUE(link_.SetReadTimeout(250));
  EXPECT_EQ(record_->timeouts.back().write_ms, 0u);
}

}  // namespace
}  // namespace torvane
