#include <windows.h>

#include "platform/thread_priority.h"

namespace torvane {

// Safe only because every wait of a worker blocks on an event or a transfer.
bool RaiseCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

}  // namespace torvane
