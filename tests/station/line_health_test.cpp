// What the jig link and the bench supply tell a LineHealth, with the test on
// the far end of a pseudo-terminal: replies, reads left empty, lines that
// did not go out, opens that failed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "job/worker_shared_state.h"
#include "station/bench_supply.h"
#include "station/jig_link.h"
#include "station/line_health.h"
#include "station/station_serial_line.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_operator_prompt.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using std::chrono::milliseconds;

bool NoSleep(milliseconds) { return true; }

class LineHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(far.ok());
    dir.WritePortMap({{1, far.slave_path()}});
    line.SetPortMapDir(dir.dir());
    ASSERT_TRUE(line.Open());
  }

  test::TempDir dir;
  test::PtyPair far;
  StationSerialLine line;
  LineHealth health;
};

TEST_F(LineHealthTest, JigRepliesAndFailuresAreCounted) {
  JigLink jig(line, NoSleep);
  jig.SetHealth(&health);
  EXPECT_FALSE(health.last_reply().has_value());
  JigSlotView slots;
  slots.in_use.fill(true);

  // A poll answered with a not-ready line: a reply all the same.
  ASSERT_TRUE(far.Write("NR01\r\n"));
  const auto before = LineHealth::Clock::now();
  EXPECT_TRUE(jig.PollStep(slots, [](int) { return JigLink::StartDecision{true, {}}; }).polled);
  const auto after = LineHealth::Clock::now();
  ASSERT_TRUE(health.last_reply().has_value());
  EXPECT_GE(*health.last_reply(), before);
  EXPECT_LE(*health.last_reply(), after);
  EXPECT_EQ(health.errors(), 0u);

  // A wrong line before the acknowledgement is no failure either.
  ASSERT_TRUE(far.Write("XX\r\nTE07\r\n"));
  EXPECT_TRUE(jig.ReportJobEnd(7, true));
  EXPECT_GE(*health.last_reply(), after);
  EXPECT_EQ(health.errors(), 0u);

  // The line is gone: the poll does not go out and its read gets nothing.
  // Two failures; the last reply stays what it was.
  const auto last = *health.last_reply();
  line.Close();
  EXPECT_TRUE(jig.PollStep(slots, [](int) { return JigLink::StartDecision{true, {}}; }).polled);
  EXPECT_EQ(health.errors(), 2u);
  EXPECT_EQ(health.last_reply(), last);
  EXPECT_FALSE(jig.BuzzerOff());
  EXPECT_EQ(health.errors(), 2u + 1 + JigLink::kAcknowledgeReads);
}

TEST_F(LineHealthTest, SupplyCountsFailedCommandsAndOpensButHearsNoReply) {
  test::RecordingOperatorPrompt prompt;
  BenchSupply supply(line, NoSleep, prompt);
  supply.SetHealth(&health);
  WorkerSharedState shared;
  ASSERT_TRUE(supply.PowerRequest(5, milliseconds(0), shared));
  EXPECT_EQ(far.Read(31, milliseconds(2000)).size(), 31u);
  EXPECT_EQ(health.errors(), 0u);

  line.Close();
  EXPECT_FALSE(supply.Send(SupplyCommand::kOutputOff));
  EXPECT_EQ(health.errors(), 1u);

  // The port the line reopens on is not there.
  dir.WritePortMap({{1, (dir.path() / "no-such-device").string()}});
  EXPECT_FALSE(supply.PowerRequest(1, milliseconds(0), shared));
  EXPECT_EQ(health.errors(), 2u);
  EXPECT_EQ(prompt.texts().size(), 1u);
  // The supply never answers, so it never has a reply age.
  EXPECT_FALSE(health.last_reply().has_value());
}

}  // namespace
}  // namespace torvane
