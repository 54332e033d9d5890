/*
 * Formats a slot clock's elapsed time as zero-padded minutes and seconds: 125000 ms gives "02:05",
 * 6000000 gives "100:00".
 */
#include "console/port_slot.h"

namespace torvane::console {

QString ElapsedText(std::int64_t elapsed_ms) {
  const std::int64_t minutes = elapsed_ms / 60000;
  const std::int64_t seconds = (elapsed_ms / 1000) % 60;
  return QString::asprintf("%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
}

}  // namespace torvane::console
