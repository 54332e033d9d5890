#pragma once
// The console's side of a port slot: the clock's ticks, the log text, and
// its worker. Whether it is checked or runs is the console flow's; what its
// job shows is the slot model's.

#include <cstdint>
#include <optional>
#include <string>

namespace torvane {
class CTorvaneThread;
}

namespace torvane::console {

struct PortSlot {
  // When the slot's latest job started; none before its first: its clock
  // has nothing to show.
  std::optional<std::int64_t> start_tick;
  std::int64_t last_refresh_tick = 0;
  // Every log line of the current job, each followed by "\r\n".
  std::string log_text;
  CTorvaneThread* worker = nullptr;
};

// The clock's text for `elapsed_ms`: "%02d:%02d", minutes not wrapped.
std::string ElapsedText(std::int64_t elapsed_ms);

// True when a stage, progress or failure message at `now` refreshes the
// clock: more than a second since the last refresh.
inline bool ClockRefreshDue(std::int64_t now, std::int64_t last_refresh) { return now - last_refresh > 1000; }

}  // namespace torvane::console
