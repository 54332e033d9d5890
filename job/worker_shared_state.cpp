#include "job/worker_shared_state.h"

namespace torvane {

std::uint32_t WorkerSharedState::Busy(std::uint32_t slot) const {
  return slot < kSlotCount ? busy_[slot].load() : 0;
}

void WorkerSharedState::SetBusy(std::uint32_t slot, std::uint32_t value) {
  if (slot >= kSlotCount) return;
  busy_[slot].store(value);
  WakeWaiters();
}

bool WorkerSharedState::AnySlotBusy() const {
  for (const auto& b : busy_) {
    if (b.load() == 1) return true;
  }
  return false;
}

void WorkerSharedState::SetPowerDone() {
  power_done_.store(1);
  WakeWaiters();
}

void WorkerSharedState::ResetNvmPhase() {
  waiting_count_.store(0);
  power_done_.store(0);
}

// Taking the wait mutex between a change and the notification means a waiter
// that has just tested its condition cannot miss the wake-up.
void WorkerSharedState::WakeWaiters() {
  { std::lock_guard<std::mutex> lock(wait_mutex_); }
  changed_.notify_all();
}

template <typename Pred>
WorkerSharedState::WaitEnd WorkerSharedState::WaitUntil(Pred pred, const std::atomic<bool>& stop,
                                                        std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  const bool ended = changed_.wait_for(lock, limit, [&] { return stop.load() || pred(); });
  if (stop.load()) return WaitEnd::kStopped;
  return ended ? WaitEnd::kCame : WaitEnd::kTimedOut;
}

WorkerSharedState::WaitEnd WorkerSharedState::WaitUntilNoSlotBusy(const std::atomic<bool>& stop,
                                                                  std::chrono::milliseconds limit) {
  return WaitUntil([this] { return !AnySlotBusy(); }, stop, limit);
}

WorkerSharedState::WaitEnd WorkerSharedState::WaitUntilPowerDone(const std::atomic<bool>& stop,
                                                                 std::chrono::milliseconds limit) {
  return WaitUntil([this] { return power_done(); }, stop, limit);
}

bool WorkerSharedState::SleepUnlessStopped(std::chrono::milliseconds duration,
                                           const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  return changed_.wait_for(lock, duration, [&] { return stop.load(); });
}

}  // namespace torvane
