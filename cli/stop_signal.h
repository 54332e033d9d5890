#pragma once
// The operator's stop from the terminal (Ctrl-C, or a termination request):
// while a watcher lives, each such request runs its callback on a thread
// of the watcher's own, which blocks until a request comes. Afterwards the
// program's default reaction is back.

#include <functional>
#include <memory>

namespace torvane::cli {

// A reader that closes the output pipe (`| head`) must not end the program
// while handsets are half programmed: writes then fail with EPIPE instead.
void IgnoreBrokenPipe();

class StopSignalWatcher {
 public:
  // `on_stop` must be safe to call from another thread, and more than once.
  explicit StopSignalWatcher(std::function<void()> on_stop);
  // Ends the watching; no call of `on_stop` is running or follows.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvane::cli
