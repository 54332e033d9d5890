/*
 * Backs each event with a mutex-guarded flag and a condition variable: Set raises the flag and
 * notifies, waits block until it is up, and auto-reset lowers it in the waiter that returns.
 */
#include "platform/sync_event.h"

namespace torvane {

void SyncEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  // Only one waiter can consume an auto-reset signal, so only one is woken; a manual-reset event
  // stays set, so all are.
  if (auto_reset_) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
}

void SyncEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool SyncEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void SyncEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
  if (auto_reset_) set_ = false;
}

bool SyncEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
  if (auto_reset_) set_ = false;
  return true;
}

}  // namespace torvane
