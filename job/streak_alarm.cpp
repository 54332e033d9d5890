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
  // ERR_COM is the port's own fault (it did not open, or went away): no
  // handset was tried, and the fixture is not what to look at first.
  const char* check = code == ERR_COM ? "the port does not work: check its device, ports.map and the cable"
                                      : "check the cable and the fixture";
  return Format("%s: %u failures in a row (%s): %s", port.c_str(), static_cast<unsigned>(streak),
                ResultCodeSymbol(code).c_str(), check);
}

}  // namespace torvane
