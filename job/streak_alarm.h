#pragma once
// The failure-streak alarm: a slot that failed job after job is told once,
// when its streak reaches the threshold, and again only after a pass has
// ended the streak.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "image/result_code.h"

namespace torvane {

inline constexpr std::uint32_t kDefaultStreakAlarm = 3;

class StreakAlarm {
 public:
  // `threshold` failures in a row raise the alarm; 0 never.
  explicit StreakAlarm(std::uint32_t threshold) : threshold_(threshold) {}

  // After a job of `slot` ended with the slot's streak now `streak`: true
  // when this is the end to raise the alarm for. From any thread.
  bool Reached(std::size_t slot, std::uint32_t streak);

 private:
  const std::uint32_t threshold_;
  std::mutex mutex_;
  std::vector<bool> raised_;  // per slot: raised for the current streak
};

// "COM7: 3 failures in a row (ERR_PING_TIMEOUT): check the cable and the fixture";
// for ERR_COM (the port did not open or went away) "...: the port does not
// work: check its device, ports.map and the cable".
std::string StreakAlarmText(const std::string& port, std::uint32_t streak, ResultCode code);

}  // namespace torvane
