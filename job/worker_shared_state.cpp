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
bool WorkerSharedState::WaitUntil(Pred pred, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  changed_.wait(lock, [&] { return stop.load() || pred(); });
  return !stop.load();
}

bool WorkerSharedState::WaitUntilNoSlotBusy(const std::atomic<bool>& stop) {
  return WaitUntil([this] { return !AnySlotBusy(); }, stop);
}

bool WorkerSharedState::WaitUntilPowerDone(const std::atomic<bool>& stop) {
  return WaitUntil([this] { return power_done(); }, stop);
}

bool WorkerSharedState::SleepUnlessStopped(std::chrono::milliseconds duration,
                                           const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  return changed_.wait_for(lock, duration, [&] { return stop.load(); });
}

}  // namespace torvane
