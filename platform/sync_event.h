#pragma once
// An event in the manner the worker's start signal needs: set by one thread,
// waited for by another, auto-reset (a wait consumes the signal) or
// manual-reset (it stays set until Reset). Waits block; nothing spins.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace torvane {

class SyncEvent {
 public:
  enum class Reset { kAuto, kManual };
  explicit SyncEvent(Reset mode, bool initially_set = false)
      : auto_reset_(mode == Reset::kAuto), set_(initially_set) {}
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Blocks until the event is set.
  void Wait();
  // Blocks at most `timeout`; true when the event was set.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const bool auto_reset_;
  bool set_;
};

}  // namespace torvane
