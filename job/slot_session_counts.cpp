/*
 * Counts each slot's job end messages into a fixed per-slot array and renders the pass and fail
 * figures as the slot's label text. Stopped jobs are counted but never shown.
 */
#include "job/slot_session_counts.h"

#include "platform/text.h"

namespace torvane {

void SlotSessionCounts::Take(std::uint32_t slot, ConsoleMessage message) {
  if (slot >= counts_.size()) return;
  Counts& c = counts_[slot];
  switch (message) {
    case ConsoleMessage::kJobSucceeded: ++c.passed; break;
    case ConsoleMessage::kJobFailed: ++c.failed; break;
    case ConsoleMessage::kJobStopped: ++c.stopped; break;
    default: break;
  }
}

const SlotSessionCounts::Counts& SlotSessionCounts::Of(std::uint32_t slot) const {
  // A slot out of range reads as one static zeroed Counts, so Text shows "P 0  F 0" for it.
  static const Counts kNone;
  return slot < counts_.size() ? counts_[slot] : kNone;
}

std::string SlotSessionCounts::Text(std::uint32_t slot) const {
  const Counts& c = Of(slot);
  return Format("P %u  F %u", static_cast<unsigned>(c.passed), static_cast<unsigned>(c.failed));
}

}  // namespace torvane
