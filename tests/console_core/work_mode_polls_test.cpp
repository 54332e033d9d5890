// Which poll each work mode runs on timer 1, and the slots as the jig's poll
// is shown them.
#include "console_core/work_mode_polls.h"

#include <gtest/gtest.h>

namespace torvane::console {
namespace {

// LCA mode reads inputs every 500 ms, Auto mode polls the jig every 1000 ms, and manual mode's
// poll equals a default ModePoll.
TEST(WorkModePollsTest, EachModesPollAndPeriod) {
  EXPECT_EQ(PollOf(kLcaMode), (ModePoll{PollKind::kInputs, std::chrono::milliseconds(500)}));
  EXPECT_EQ(PollOf(kAutoMode), (ModePoll{PollKind::kJig, std::chrono::milliseconds(1000)}));
  EXPECT_EQ(PollOf(kManMode), ModePoll{});
}

// The flow goes platform, PF, open, area, ports 2 and 5, then config and GO on slot 5; the ASSERTs
// stop the test if config or the start is refused.
TEST(WorkModePollsTest, TheJigSeesCheckedAndRunningSlotsAndThePause) {
  ConsoleFlow flow;
  flow.SelectPlatform();
  flow.ApplyPf(true);
  flow.Open(OpenOutcome::kLoaded);
  flow.ApplyArea();
  flow.PortCheck(2, true);
  flow.PortCheck(5, true);
  ASSERT_TRUE(flow.ApplyCfg(true, true));
  ASSERT_EQ(flow.Go(5, false), SlotAction::kStart);
  // The second argument of JigViewOf is what view.paused reports, true here and false below.
  const JigSlotView view = JigViewOf(flow, true);
  for (int n = 1; n <= 8; ++n) {
    // Slots are numbered 1 to 8, but the view's arrays index from 0.
    EXPECT_EQ(view.in_use[static_cast<std::size_t>(n - 1)], n == 2 || n == 5) << n;
    EXPECT_EQ(view.running[static_cast<std::size_t>(n - 1)], n == 5) << n;
  }
  EXPECT_TRUE(view.paused);
  EXPECT_FALSE(JigViewOf(flow, false).paused);
}

}  // namespace
}  // namespace torvane::console
