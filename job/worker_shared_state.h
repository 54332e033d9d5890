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
#include <optional>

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
  // A busy slot whose job has not met its handset yet (its ping has had no
  // answer): set before the job marks the slot busy, cleared once the
  // handset answers or the job ends. Such a slot holds no other slot's
  // power cycle: an empty position of a loop pings for up to a minute, job
  // after job, and would hold every good handset's NVM phase that long.
  void SetAwaitingHandset(std::uint32_t slot, bool awaiting);
  // A busy slot that is not awaiting its handset.
  bool AnySlotDownloading() const;

  // NVM phase values.
  std::uint32_t waiting_count() const { return waiting_count_.load(); }
  // A worker joins the wait for the power cycle; the cycles done so far,
  // for WaitUntilPowerDone.
  std::uint32_t AddWaiting();
  // A worker that leaves the wait before its power request (stopped, or
  // out of time): the others' requests must not count on it.
  void RemoveWaiting() {
    std::uint32_t n = waiting_count_.load();
    while (n > 0 && !waiting_count_.compare_exchange_weak(n, n - 1)) {
    }
  }
  // A power cycle has been made at least once.
  bool power_done() const;
  // Set by the front end once it has power-cycled the handsets: every worker
  // waiting now has been served (the waiting count starts again) and wakes.
  // No job is on the supply while it is switched (BeginSwitching), so no
  // waiter joins between the cycle and this call.
  void SetPowerDone();

  // Blocking waits of the NVM phase, each bounded by `limit`: kCame when its
  // condition came, kStopped when `stop` was set first (a stop request must
  // call WakeWaiters so that the waiter sees it), kTimedOut when neither
  // happened within `limit`.
  enum class WaitEnd { kCame, kStopped, kTimedOut };
  // Until no slot downloads (AnySlotDownloading).
  WaitEnd WaitUntilNoSlotBusy(const std::atomic<bool>& stop, std::chrono::milliseconds limit);
  // Until a power cycle after `after_cycle` (AddWaiting's answer).
  WaitEnd WaitUntilPowerDone(const std::atomic<bool>& stop, std::chrono::milliseconds limit,
                             std::uint32_t after_cycle);
  // The bench supply ("Power Control"): a job talks to its handset only
  // while the front end does not switch the supply, and the front end
  // switches it only while no job is on it, so no handset loses its supply
  // in the middle of a job.
  //
  // Power-on sequences completed so far.
  std::uint32_t power_on_rounds() const;
  // A job about to talk to its handset: waits while the supply is being
  // switched and, with `after_round`, until a power-on sequence after that
  // round has completed; then counts the job on the supply (kCame; call
  // LeaveSupply once later). kTimedOut when `limit` passed first: the
  // switching still runs (not counted); with only the power-on round
  // missing the job is counted all the same and goes on with the supply
  // as it is (kCame, `*no_power_on` set).
  WaitEnd EnterSupply(const std::atomic<bool>& stop, std::chrono::milliseconds limit,
                      std::optional<std::uint32_t> after_round, bool* no_power_on);
  void LeaveSupply();
  // The front end before it switches the supply: new jobs hold from here,
  // and the call waits until no job is on the supply. kCame: switch now,
  // then EndSwitching. Otherwise (`stop`, or jobs still on it at `limit`)
  // do not switch; EndSwitching(false) all the same.
  WaitEnd BeginSwitching(const std::atomic<bool>* stop, std::chrono::milliseconds limit);
  // `round_over`: the power-on sequence of a round has run, or was given
  // up: the jobs held for it go on.
  void EndSwitching(bool round_over);

  // Sleeps `duration`; returns true when `stop` cut the sleep short.
  bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop);
  void WakeWaiters();

 private:
  template <typename Pred>
  WaitEnd WaitUntil(Pred pred, const std::atomic<bool>& stop, std::chrono::milliseconds limit);

  std::array<std::atomic<std::uint32_t>, kSlotCount> busy_{};
  std::array<std::atomic<bool>, kSlotCount> awaiting_handset_{};
  std::atomic<std::uint32_t> waiting_count_{0};
  // Guarded by wait_mutex_.
  std::uint32_t power_cycles_ = 0;
  bool switching_ = false;
  std::uint32_t on_supply_ = 0;
  std::uint32_t power_on_rounds_ = 0;

  mutable std::mutex wait_mutex_;
  std::condition_variable changed_;
};

}  // namespace torvane
