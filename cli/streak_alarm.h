#pragma once
// The failure-streak alarm is the slot model's (job/streak_alarm.h); the
// command line's code names it as its own.

#include "job/streak_alarm.h"

namespace torvane::cli {

using torvane::kDefaultStreakAlarm;
using torvane::StreakAlarm;
using torvane::StreakAlarmText;

}  // namespace torvane::cli
