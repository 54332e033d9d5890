/*
 * Maps each work mode to the poll timer 1 should run, and copies the flow's slot state into the
 * jig's view; neither function keeps any state.
 */
#include "console_core/work_mode_polls.h"

#include "console_core/control_ids.h"

namespace torvane::console {

ModePoll PollOf(WorkMode mode) {
  switch (mode) {
    case kLcaMode:
      return {PollKind::kInputs, std::chrono::milliseconds(500)};
    case kAutoMode:
      return {PollKind::kJig, std::chrono::milliseconds(1000)};
    case kManMode:
      break;
  }
  // Manual mode, and any value the switch does not name, gets the default: no poll and a period of
  // 0.
  return {};
}

JigSlotView JigViewOf(const ConsoleFlow& flow, bool paused) {
  JigSlotView view;
  for (int i = 0; i < kConsoleSlots; ++i) {
    // ConsoleFlow numbers its slots from 1, while the view's arrays start at 0.
    view.in_use[static_cast<std::size_t>(i)] = flow.port_used(i + 1);
    view.running[static_cast<std::size_t>(i)] = flow.running(i + 1);
  }
  view.paused = paused;
  return view;
}

}  // namespace torvane::console
