#include "job/streak_alarm.h"

#include "platform/text.h"

namespace torvane {

bool StreakAlarm::Reached(std::size_t slot, std::uint32_t streak) {
  if (threshold_ == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (raised_.size() <= slot) raised_.resize(slot + 1, false);
  // Only a pass brings the streak below the threshold again (a stop leaves
  // it as it was).
  if (streak < threshold_) {
    raised_[slot] = false;
    return false;
  }
  if (raised_[slot]) return false;
  raised_[slot] = true;
  return true;
}

std::string StreakAlarmText(const std::string& port, std::uint32_t streak, ResultCode code) {
  return Format("%s: %u failures in a row (%s): check the cable and the fixture", port.c_str(),
                static_cast<unsigned>(streak), ResultCodeSymbol(code).c_str());
}

}  // namespace torvane
