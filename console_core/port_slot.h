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
  // The number of the slot's latest job (its worker's count), and whether
  // that job's end has been taken: reports of any other job, and a second
  // end, change nothing.
  std::uint32_t job = 0;
  bool job_ended = true;
  // The last GOn press that counted: a second press within kGoDebounceMs
  // is the same press (a double click would start and at once stop).
  std::optional<std::int64_t> last_go_press;
};

inline constexpr std::int64_t kGoDebounceMs = 500;

// The clock's text for `elapsed_ms`: "%02d:%02d", minutes not wrapped.
std::string ElapsedText(std::int64_t elapsed_ms);

// True when a stage, progress or failure message at `now` refreshes the
// clock: more than a second since the last refresh.
inline bool ClockRefreshDue(std::int64_t now, std::int64_t last_refresh) { return now - last_refresh > 1000; }

}  // namespace torvane::console
