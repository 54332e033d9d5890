/*
 * Turns Ctrl-C into a two-step stop. The watcher's thread calls OnSignal. Its first call sets
 * stopping_ under the mutex, wakes WaitFor and Wait, and asks the station to stop every job. Any
 * later call ends the process at once with ERR_ABORT.
 */
#include "cli/operator_stop.h"

#include <cstdio>
#include <cstdlib>

#include "image/result_code.h"
#include "job/station_loader.h"

namespace torvane::cli {

OperatorStop::OperatorStop(Station& station) : station_(station), watcher_([this] { OnSignal(); }) {}

void OperatorStop::OnSignal() {
  // fetch_add returns the count before this signal, so only the first signal takes this branch,
  // even when two arrive together.
  if (interrupts_.fetch_add(1) == 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    station_.RequestStopAll();
    std::fprintf(stderr, "torvane-cli: stopping; press Ctrl-C again to end at once\n");
    return;
  }
  std::fprintf(stderr, "torvane-cli: ended at once by a second interrupt\n");
  std::fflush(nullptr);
  // _Exit runs no destructors or exit handlers, so the flush above is what puts the buffered text
  // out.
  std::_Exit(static_cast<int>(ERR_ABORT));
}

bool OperatorStop::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool OperatorStop::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return stopping_; });
}

void OperatorStop::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_; });
}

}  // namespace torvane::cli
