#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/thread_priority.h"

namespace torvane {

// A lower nice value for this thread only (Linux schedules threads by their
// own nice value). Real-time classes are not used: the workers' waits all
// block, but a fault that spun under a real-time class would lock up a core.
constexpr int kWorkerNice = -5;

bool RaiseCurrentThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, kWorkerNice) == 0;
}

}  // namespace torvane
