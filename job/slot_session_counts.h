#pragma once
// Pass and fail counts per slot for the session of a front end, from the
// results the workers already report (WM_USER+110, +118, +107). The console
// keeps one for its window; the records hold the history beyond it.
//
// Threads: the front end's thread only.

#include <array>
#include <cstdint>
#include <string>

#include "job/worker_shared_state.h"
#include "platform/console_sink.h"

namespace torvane {

class SlotSessionCounts {
 public:
  struct Counts {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t stopped = 0;
  };

  // Counts a job's end message for `slot` (0-based); other messages and
  // slots beyond the station's are ignored. A stopped job is neither a pass
  // nor a fail.
  void Take(std::uint32_t slot, ConsoleMessage message);
  const Counts& Of(std::uint32_t slot) const;
  // "P 12  F 3" for the slot's label.
  std::string Text(std::uint32_t slot) const;
  void Reset() { counts_ = {}; }

 private:
  std::array<Counts, kSlotCount> counts_{};
};

}  // namespace torvane
