#pragma once
// What each work mode polls on timer 1, and what the jig's poll is shown of
// the slots. "LCA Mode" reads the digital inputs, "Auto. Mode" asks the jig
// for its starts, "Man. Mode" polls nothing; the starts either poll brings
// are ConsoleFlow's to decide (InputEdges, JigStart).

#include <chrono>

#include "station/console_flow.h"
#include "station/jig_link.h"

namespace torvane::console {

enum class PollKind { kNone, kInputs, kJig };

struct ModePoll {
  PollKind kind = PollKind::kNone;
  std::chrono::milliseconds period{0};  // timer 1's; 0 for none
  friend bool operator==(const ModePoll&, const ModePoll&) = default;
};

ModePoll PollOf(WorkMode mode);

// Timer 2: the power count's round after the power-on sequence.
inline constexpr std::chrono::milliseconds kPowerRoundTimer{300000};

// The slots as the jig's poll sees them now: checked, running, and the
// pause ("SOUND ON && PAUSE" checked).
JigSlotView JigViewOf(const ConsoleFlow& flow, bool paused);

}  // namespace torvane::console
