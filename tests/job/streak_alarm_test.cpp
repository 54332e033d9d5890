#include "job/streak_alarm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace torvane {
namespace {

TEST(StreakAlarm, RaisesOncePerStreakThatReachesTheThreshold) {
  // Streaks after each job end of slot 0, and whether the alarm goes.
  struct Step {
    std::uint32_t streak;
    bool alarm;
  } steps[] = {{1, false}, {2, false}, {3, true},  {4, false}, {4, false},  // a stop leaves the streak
               {0, false}, {1, false}, {2, false}, {3, true},  {0, false}};
  StreakAlarm alarm(3);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(alarm.Reached(0, steps[i].streak), steps[i].alarm) << "step " << i;
  }
  // Slots are apart; 0 is off.
  EXPECT_TRUE(alarm.Reached(7, 3));
  StreakAlarm off(0);
  EXPECT_FALSE(off.Reached(0, 100));
  StreakAlarm at_once(1);
  EXPECT_TRUE(at_once.Reached(0, 1));
}

// A port that does not work is told apart from a handset that fails.
TEST(StreakAlarm, TextNamesThePortTheStreakAndWhatToCheck) {
  EXPECT_EQ(StreakAlarmText("slot 3", 3, ERR_TIMEOUT),
            "slot 3: 3 failures in a row (ERR_TIMEOUT): check the cable and the fixture");
  EXPECT_EQ(StreakAlarmText("COM7", 5, ERR_COM),
            "COM7: 5 failures in a row (ERR_COM): the port does not work: check its device, ports.map and the cable");
}

}  // namespace
}  // namespace torvane
