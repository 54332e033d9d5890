/*
 * Records a peer's last reply time and failure count in relaxed atomics, so that other threads may
 * read them while the line's thread writes.
 */
#include "station/line_health.h"

namespace torvane {

void LineHealth::Replied(Clock::time_point at) {
  last_reply_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

void LineHealth::Failed() { errors_.fetch_add(1, std::memory_order_relaxed); }

std::optional<LineHealth::Clock::time_point> LineHealth::last_reply() const {
  const Clock::rep at = last_reply_.load(std::memory_order_relaxed);
  // kNever marks a reply that never came.
  if (at == kNever) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

}  // namespace torvane
