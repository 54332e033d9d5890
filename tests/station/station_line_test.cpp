// The station serial line with the test playing the jig and the supply on
// the far end of a pseudo-terminal: exact bytes both ways.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "job/worker_shared_state.h"
#include "station/bench_supply.h"
#include "station/jig_link.h"
#include "station/station_serial_line.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_operator_prompt.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

class StationLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(far.ok());
    dir.WritePortMap({{1, far.slave_path()}});
    line.SetPortMapDir(dir.dir());
    ASSERT_TRUE(line.Open());
  }

  // Everything the station sent, read until `count` bytes or the time-out.
  std::string Sent(std::size_t count) { return far.Read(count, milliseconds(2000)); }

  // Records the waits instead of waiting.
  StationSleep RecordingSleep() {
    return [this](milliseconds d) {
      sleeps.push_back(d);
      return true;
    };
  }

  test::TempDir dir;
  test::PtyPair far;
  StationSerialLine line;
  std::vector<milliseconds> sleeps;
};

std::string Numbered(const char* word, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d\r\n", word, n);
  return text;
}

TEST_F(StationLineTest, ReadLineEndsAndCapacities) {
  struct Case {
    std::string wire;
    std::size_t capacity;
    std::vector<std::string> lines;  // successive reads
  };
  const std::vector<Case> cases = {
      {"ST05\r\n", 8192, {"ST05\r\n"}},
      // The LF after a CR belongs to the line: the next read gets the next line.
      {"ST05\r\nTE05\r\n", 8192, {"ST05\r\n", "TE05\r\n"}},
      // A lone CR ends the read at once; the byte after it starts the next.
      {"\rTE01\n", 8192, {"\r", "TE01\n"}},
      {"LF only\n", 8192, {"LF only\n"}},
      // The buffer's capacity less one byte ends the read.
      {"TE03XYZXYZXYZXYZXYZXYZ\r\n", 20, {"TE03XYZXYZXYZXYZXYZ", "XYZ\r\n"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(far.Write(c.wire));
    for (const std::string& expected : c.lines) EXPECT_EQ(line.ReadLine(c.capacity), expected) << c.wire;
  }
}

TEST_F(StationLineTest, ReadLineGivesUpAfterItsBound) {
  ASSERT_TRUE(far.Write("ST0"));  // and nothing more
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line.ReadLine(8192), "ST0");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, StationSerialLine::kLineReadBound);
  EXPECT_LT(took, StationSerialLine::kLineReadBound + milliseconds(1000));
}

// Takes every start the jig asks for.
JigLink::StartDecision TakeAll(int) { return {true, {}}; }

TEST_F(StationLineTest, PollStepsByTheCursor) {
  JigLink jig(line, RecordingSleep());
  JigSlotView slots;
  slots.in_use = {true, true, true, true, true, true, true, true};
  slots.running[0] = true;  // slot 1 runs: skipped, no RD
  JigPollResult r = jig.PollStep(slots, TakeAll);
  EXPECT_FALSE(r.polled);
  EXPECT_EQ(jig.cursor(), 1);

  // The reply to the poll of 02 names position 5: slot 5 starts, OK05 goes out.
  ASSERT_TRUE(far.Write("ST05\r\n"));
  r = jig.PollStep(slots, TakeAll);
  EXPECT_EQ(r.start_slot, 5);
  EXPECT_EQ(Sent(12), "RD02\r\nOK05\r\n");
  EXPECT_EQ(jig.cursor(), 2);

  // ST0A: k = 0, no such position: nothing starts and no OK goes out.
  ASSERT_TRUE(far.Write("ST0A\r\n"));
  r = jig.PollStep(slots, TakeAll);
  EXPECT_EQ(r.start_slot, 0);
  EXPECT_EQ(Sent(6), "RD03\r\n");

  // A lone CR is read at once and ignored.
  ASSERT_TRUE(far.Write("\r"));
  const auto start = std::chrono::steady_clock::now();
  r = jig.PollStep(slots, TakeAll);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(r.polled);
  EXPECT_EQ(r.start_slot, 0);
  EXPECT_EQ(Sent(6), "RD04\r\n");

  // Paused, or a slot not in use: nothing is sent, the cursor still moves.
  slots.paused = true;
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(jig.PollStep(slots, TakeAll).polled);
  slots.paused = false;
  slots.in_use[4] = false;
  EXPECT_FALSE(jig.PollStep(slots, TakeAll).polled);  // position 5
  EXPECT_EQ(jig.cursor(), 5);
  EXPECT_EQ(far.Read(1, milliseconds(200)), "");
}

// What an "ST" reply puts on the line and hands to the station. "OK" goes
// out only for a start the station took: never for a position it has not,
// one it refused, or an "ST" that names none.
TEST_F(StationLineTest, StartRepliesAndTheirAcknowledgements) {
  const struct {
    std::string reply;
    bool take;  // what the station decides, when it is asked
    std::string acknowledgement;
    int start_slot;
    int asked;
    bool no_position;
    std::vector<int> decided;  // the positions the station was asked about
  } cases[] = {
      {"ST05\r\n", true, "OK05\r\n", 5, 5, false, {5}},
      {"ST05\r\n", false, "", 0, 5, false, {5}},
      {"ST0A\r\n", true, "", 0, 0, false, {}},
      {"ST5\r\n", true, "OK05\r\n", 5, 5, false, {5}},
      {"ST42\r\n", true, "", 0, 42, false, {}},
      {"ST\r\n", true, "", 0, -1, true, {}},
      {"STX1\r\n", true, "", 0, -1, true, {}},
      {"NO\r\n", true, "", 0, -1, false, {}},
  };
  JigLink jig(line, RecordingSleep());
  JigSlotView slots;
  slots.in_use.fill(true);
  for (const auto& c : cases) {
    const std::string poll = Numbered("RD", jig.cursor() + 1);
    ASSERT_TRUE(far.Write(c.reply));
    std::vector<int> decided;
    const JigPollResult r = jig.PollStep(slots, [&](int k) {
      decided.push_back(k);
      return JigLink::StartDecision{c.take, c.take ? "" : "its job runs"};
    });
    EXPECT_EQ(r.start_slot, c.start_slot) << c.reply;
    EXPECT_EQ(r.asked, c.asked) << c.reply;
    EXPECT_EQ(r.no_position, c.no_position) << c.reply;
    EXPECT_EQ(decided, c.decided) << c.reply;
    if (!c.take) {
      EXPECT_EQ(r.refusal, "its job runs");
    }
    EXPECT_EQ(Sent(poll.size()), poll) << c.reply;
    EXPECT_EQ(far.Read(16, milliseconds(200)), c.acknowledgement) << c.reply;
  }
}

TEST(JigSilenceWatch, ReportsThirtySecondsOfSilenceOnceAndTheAnswerThatEndsIt) {
  using Change = JigSilenceWatch::Change;
  struct Read {
    int began_s;
    int ended_s;
    bool answered;
    Change change;
    int silence_s;  // checked when `change` is not kNone
  };
  const struct {
    const char* name;
    std::vector<Read> reads;
  } cases[] = {
      {"polls unanswered from 0 s",
       {{0, 5, false, Change::kNone, 0},
        {13, 18, false, Change::kNone, 0},
        {26, 31, false, Change::kSilent, 31},
        {39, 44, false, Change::kNone, 0},
        {52, 53, true, Change::kBack, 53},
        // A new silence is counted from its own start.
        {60, 65, false, Change::kNone, 0},
        {85, 90, false, Change::kSilent, 30}}},
      {"an answer before 30 s ends the silence unreported",
       {{0, 5, false, Change::kNone, 0},
        {20, 25, false, Change::kNone, 0},
        {26, 26, true, Change::kNone, 0},
        {30, 35, false, Change::kNone, 0},
        {54, 59, false, Change::kNone, 0},
        {60, 65, false, Change::kSilent, 35}}},
      {"a jig not asked for a long time is not silent",
       {{0, 0, true, Change::kNone, 0}, {100, 105, false, Change::kNone, 0}, {106, 106, true, Change::kNone, 0}}},
  };
  const JigSilenceWatch::Clock::time_point zero{};
  for (const auto& c : cases) {
    JigSilenceWatch watch;
    for (const Read& r : c.reads) {
      const Change change =
          watch.Read(zero + std::chrono::seconds(r.began_s), zero + std::chrono::seconds(r.ended_s), r.answered);
      EXPECT_EQ(change, r.change) << c.name << ", read at " << r.began_s << " s";
      if (r.change != Change::kNone) {
        EXPECT_EQ(watch.silence(), std::chrono::seconds(r.silence_s)) << c.name << ", read at " << r.began_s << " s";
      }
    }
  }
}

TEST_F(StationLineTest, ReportAndBuzzerAcknowledgements) {
  JigLink jig(line, RecordingSleep());
  test::RecordingTraceSink trace;
  // TE matched on its first four characters; an unrelated line first.
  ASSERT_TRUE(far.Write("XX\r\nTE03XYZ\r\n"));
  EXPECT_TRUE(jig.ReportJobEnd(3, true));
  EXPECT_EQ(Sent(6), "PS03\r\n");
  EXPECT_TRUE(trace.Contains("==> PS03\r\n"));
  EXPECT_TRUE(trace.Contains("<== TE03XYZ\r\n\n"));

  // Three wrong lines: not acknowledged, the report is not repeated, and
  // the last line read is what the jig said instead.
  ASSERT_TRUE(far.Write("TE04\r\nTE04\r\nTE05\r\nTE07\r\n"));
  std::string last;
  EXPECT_FALSE(jig.ReportJobEnd(7, false, &last));
  EXPECT_EQ(last, "TE05\r\n");
  EXPECT_EQ(Sent(6), "FL07\r\n");
  EXPECT_EQ(line.ReadLine(20), "TE07\r\n");

  ASSERT_TRUE(far.Write("BUZOFFOK\r\n"));
  EXPECT_TRUE(jig.BuzzerOff());
  EXPECT_EQ(Sent(8), "BUZOFF\r\n");
  EXPECT_FALSE(trace.Contains("==> BUZOFF"));
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(100), milliseconds(100), milliseconds(50)}));
}

TEST_F(StationLineTest, PowerRequestsCountToTheWaitingWorkers) {
  test::RecordingOperatorPrompt prompt;
  BenchSupply supply(line, RecordingSleep(), prompt);
  WorkerSharedState shared;
  std::uint32_t counter = 0;
  // Three workers waiting: the first two requests send nothing.
  EXPECT_FALSE(CountPowerRequest(counter, 3));
  EXPECT_FALSE(CountPowerRequest(counter, 3));
  EXPECT_TRUE(CountPowerRequest(counter, 3));
  EXPECT_EQ(counter, 0u);
  ASSERT_TRUE(supply.PowerRequest(5, milliseconds(1000), shared));
  EXPECT_EQ(Sent(31), "OUTP:STAT OFF\r\n\0OUTP:STAT ON\r\n\0"s);
  EXPECT_EQ(sleeps, std::vector<milliseconds>{milliseconds(1000)});
  EXPECT_TRUE(shared.power_done());

  // Command 3: the current line only, no flag.
  WorkerSharedState fresh;
  ASSERT_TRUE(supply.PowerRequest(3, milliseconds(1000), fresh));
  EXPECT_EQ(Sent(16), "SOUR:CURR 3.0\r\n\0"s);
  EXPECT_FALSE(fresh.power_done());
  ASSERT_TRUE(supply.PowerRequest(9, milliseconds(1000), fresh));
  EXPECT_EQ(far.Read(1, milliseconds(200)), "");
  EXPECT_TRUE(prompt.texts().empty());
}

TEST_F(StationLineTest, PowerOnSequenceBytesAreTheSameForEveryModel) {
  test::RecordingOperatorPrompt prompt;
  const std::string expected = "OUTP:STAT OFF\r\n\0SOUR:VOLT 4.0\r\n\0SOUR:CURR 3.0\r\n\0OUTP:STAT ON\r\n\0"s;
  for (std::uint32_t model : {1u, 4u}) {
    sleeps.clear();
    BenchSupply supply(line, RecordingSleep(), prompt);
    supply.SetModel(model);  // "IPS-18B10" is 4
    ASSERT_TRUE(supply.PowerOnSequence());
    EXPECT_EQ(Sent(expected.size()), expected) << "model " << model;
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(10000)}));
  }
}

TEST(StationLineOpen, AnUnopenablePortIsReportedAndNothingIsSent) {
  test::TempDir dir;
  dir.WritePortMap({{1, (dir.path() / "no-such-device").string()}});
  StationSerialLine line;
  line.SetPortMapDir(dir.dir());
  test::RecordingOperatorPrompt prompt;
  BenchSupply supply(line, PlainStationSleep, prompt);
  WorkerSharedState shared;
  EXPECT_FALSE(supply.PowerOnSequence());
  EXPECT_FALSE(supply.PowerRequest(5, milliseconds(1), shared));
  EXPECT_EQ(prompt.texts(), (std::vector<std::string>{" Fail in Open the Port! ", " Fail in Open the Port! "}));
  EXPECT_FALSE(shared.power_done());
}

}  // namespace
}  // namespace torvane
