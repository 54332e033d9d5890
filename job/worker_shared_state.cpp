/*
 * Coordinates a station's download workers. The busy table and its awaiting-handset flags are
 * atomics read without a lock, while the power-cycle count, power-on rounds, switching flag and
 * on-supply count are guarded by one mutex and waited on through one condition variable. Each wait
 * is bounded by a limit and also ends once the caller's stop flag is set. Jobs bracket their
 * handset work with EnterSupply and LeaveSupply, and the front end brackets a supply switch with
 * BeginSwitching and EndSwitching.
 */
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
    // Only the value 1 counts as busy; any other nonzero value stored by SetBusy does not.
    if (b.load() == 1) return true;
  }
  return false;
}

void WorkerSharedState::SetAwaitingHandset(std::uint32_t slot, bool awaiting) {
  if (slot >= kSlotCount) return;
  awaiting_handset_[slot].store(awaiting);
  // A slot that stops awaiting its handset never ends anyone's wait; one
  // that stops downloading does, through SetBusy.
}

bool WorkerSharedState::AnySlotDownloading() const {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    // A slot that is busy but still awaiting its handset is skipped, so it never holds
    // WaitUntilNoSlotBusy.
    if (busy_[i].load() == 1 && !awaiting_handset_[i].load()) return true;
  }
  return false;
}

std::uint32_t WorkerSharedState::AddWaiting() {
  std::lock_guard<std::mutex> lock(wait_mutex_);
  waiting_count_.fetch_add(1);
  // The cycle number is read under the same lock that SetPowerDone uses to bump it. For example, a
  // joiner that gets 2 is released by WaitUntilPowerDone(after_cycle = 2) once the next cycle
  // makes the count 3.
  return power_cycles_;
}

bool WorkerSharedState::power_done() const {
  std::lock_guard<std::mutex> lock(wait_mutex_);
  return power_cycles_ > 0;
}

void WorkerSharedState::SetPowerDone() {
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    ++power_cycles_;
    waiting_count_.store(0);
  }
  changed_.notify_all();
}

std::uint32_t WorkerSharedState::power_on_rounds() const {
  std::lock_guard<std::mutex> lock(wait_mutex_);
  return power_on_rounds_;
}

WorkerSharedState::WaitEnd WorkerSharedState::EnterSupply(const std::atomic<bool>& stop,
                                                          std::chrono::milliseconds limit,
                                                          std::optional<std::uint32_t> after_round,
                                                          bool* no_power_on) {
  if (no_power_on != nullptr) *no_power_on = false;
  std::unique_lock<std::mutex> lock(wait_mutex_);
  // With no round given, this is always true. With after_round 4, power_on_rounds_ must reach 5.
  const auto powered = [&] { return !after_round || power_on_rounds_ > *after_round; };
  // The wait returns at the limit even when the predicate is false, so the state is tested again
  // below to choose the outcome.
  changed_.wait_for(lock, limit, [&] { return stop.load() || (!switching_ && powered()); });
  if (stop.load()) return WaitEnd::kStopped;
  // The stop flag is tested first so that a stop wins over a timeout.
  if (switching_) return WaitEnd::kTimedOut;
  if (!powered() && no_power_on != nullptr) *no_power_on = true;
  ++on_supply_;
  return WaitEnd::kCame;
}

void WorkerSharedState::LeaveSupply() {
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    // Guards the count against an unmatched LeaveSupply.
    if (on_supply_ > 0) --on_supply_;
  }
  changed_.notify_all();
}

WorkerSharedState::WaitEnd WorkerSharedState::BeginSwitching(const std::atomic<bool>* stop,
                                                             std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  // The flag is raised before waiting, so EnterSupply callers hold from now on. It stays raised on
  // timeout or stop until EndSwitching clears it.
  switching_ = true;
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  // With a null stop pointer, only an empty supply or the limit ends this wait.
  const bool clear = changed_.wait_for(lock, limit, [&] { return stopped() || on_supply_ == 0; });
  if (stopped()) return WaitEnd::kStopped;
  return clear ? WaitEnd::kCame : WaitEnd::kTimedOut;
}

void WorkerSharedState::EndSwitching(bool round_over) {
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    switching_ = false;
    if (round_over) ++power_on_rounds_;
  }
  changed_.notify_all();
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
  return WaitUntil([this] { return !AnySlotDownloading(); }, stop, limit);
}

WorkerSharedState::WaitEnd WorkerSharedState::WaitUntilPowerDone(const std::atomic<bool>& stop,
                                                                 std::chrono::milliseconds limit,
                                                                 std::uint32_t after_cycle) {
  return WaitUntil([this, after_cycle] { return power_cycles_ > after_cycle; }, stop, limit);
}

bool WorkerSharedState::SleepUnlessStopped(std::chrono::milliseconds duration,
                                           const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  // Any notification wakes the wait, but it goes back to sleep unless stop is set. The call
  // returns false after the full duration.
  return changed_.wait_for(lock, duration, [&] { return stop.load(); });
}

}  // namespace torvane
