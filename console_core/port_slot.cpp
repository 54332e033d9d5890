/*
 * Formats a job's elapsed milliseconds as the slot clock's minutes:seconds text.
 */
#include "console_core/port_slot.h"

#include <cstdio>

namespace torvane::console {

std::string ElapsedText(std::int64_t elapsed_ms) {
  // Example: 3725000 ms is 62 minutes and 5 seconds, shown as "62:05".
  const std::int64_t minutes = elapsed_ms / 60000;
  const std::int64_t seconds = (elapsed_ms / 1000) % 60;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
  return text;
}

}  // namespace torvane::console
