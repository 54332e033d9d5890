#pragma once
// The operator's Ctrl-C during a run of jobs. The first asks every job to
// stop and wakes whoever waits for it; the jobs then end as cancelled once
// their waits end (a handset that stopped answering holds its job up to the
// command's time-out). The second ends the program at once: every log line
// is already in its file, and the system closes the ports.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cli/stop_signal.h"

namespace torvane {
class Station;
}

namespace torvane::cli {

class OperatorStop {
 public:
  explicit OperatorStop(Station& station);
  OperatorStop(const OperatorStop&) = delete;
  OperatorStop& operator=(const OperatorStop&) = delete;

  // True once the first Ctrl-C came.
  bool stopping() const;
  // Waits up to `timeout` for the first Ctrl-C; true when it came.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits for the first Ctrl-C.
  void Wait();

 private:
  void OnSignal();

  Station& station_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::atomic<int> interrupts_{0};
  // Last: its thread calls OnSignal, which uses everything above.
  StopSignalWatcher watcher_;
};

}  // namespace torvane::cli
