#pragma once
// What the download workers of one station share: the busy table, the NVM
// phase values and the three process-wide locks. One object per process,
// created by the front end and handed to every worker (and to the relay
// routine and the console's power handling).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace torvane {

// Port slots of one station: the console shows eight of them; a headless
// station on a USB-serial hub drives more.
inline constexpr std::uint32_t kSlotCount = 32;

class WorkerSharedState {
 public:
  // Busy-table changes together with the supply relay routine.
  std::mutex digital_output_lock;
  // Opening a download port.
  std::mutex port_open_lock;
  // The power request of the NVM phase.
  std::mutex power_lock;

  // Busy table: 1 while the slot downloads. Slots outside 0..kSlotCount-1
  // read as 0 and are not written.
  std::uint32_t Busy(std::uint32_t slot) const;
  void SetBusy(std::uint32_t slot, std::uint32_t value);
  bool AnySlotBusy() const;

  // NVM phase values.
  std::uint32_t waiting_count() const { return waiting_count_.load(); }
  void AddWaiting() { waiting_count_.fetch_add(1); }
  // A worker that leaves the wait before its power request (stopped, or
  // out of time): the others' requests must not count on it.
  void RemoveWaiting() {
    std::uint32_t n = waiting_count_.load();
    while (n > 0 && !waiting_count_.compare_exchange_weak(n, n - 1)) {
    }
  }
  bool power_done() const { return power_done_.load() != 0; }
  // Set by the console once it has power-cycled the handsets; wakes the
  // waiting workers.
  void SetPowerDone();
  // Waiting count and power-done flag back to 0 (every job start does this).
  void ResetNvmPhase();

  // Blocking waits of the NVM phase, each bounded by `limit`: kCame when its
  // condition came, kStopped when `stop` was set first (a stop request must
  // call WakeWaiters so that the waiter sees it), kTimedOut when neither
  // happened within `limit`.
  enum class WaitEnd { kCame, kStopped, kTimedOut };
  WaitEnd WaitUntilNoSlotBusy(const std::atomic<bool>& stop, std::chrono::milliseconds limit);
  WaitEnd WaitUntilPowerDone(const std::atomic<bool>& stop, std::chrono::milliseconds limit);
  // Sleeps `duration`; returns true when `stop` cut the sleep short.
  bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop);
  void WakeWaiters();

 private:
  template <typename Pred>
  WaitEnd WaitUntil(Pred pred, const std::atomic<bool>& stop, std::chrono::milliseconds limit);

  std::array<std::atomic<std::uint32_t>, kSlotCount> busy_{};
  std::atomic<std::uint32_t> waiting_count_{0};
  std::atomic<std::uint32_t> power_done_{0};

  std::mutex wait_mutex_;
  std::condition_variable changed_;
};

}  // namespace torvane
