/*
 * Runs one worker's NVM phase: it registers as waiting in the shared state, blocks until no slot
 * is downloading, asks for a power cycle under the shared power lock, waits for the cycle to be
 * reported done, lets the handsets settle, then runs the installed NvmReset. A stop during any
 * wait gives kStopped; a time-out records the cause, posts ERR_NVMFULLRESET and gives kFailed.
 */
#include "job/nvm_reset_phase.h"

#include <mutex>
#include <string>

#include "job/worker_shared_state.h"
#include "loader/worker_context.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

NvmOutcome NvmResetPhase::Run(WorkerContext& worker, const std::atomic<bool>& stop,
                              const ServicePortSettings& service_port, const PowerRequest& request_power) {
  // The value AddWaiting returns is later handed to WaitUntilPowerDone as the point its wait
  // measures from.
  const std::uint32_t cycles_before = shared_.AddWaiting();
  worker.PostNvmPhase(NvmPhase::kWaitingForOthers);
  worker.WriteLine("NVM phase: waiting for the other slots' downloads\n");

  // Blocking waits instead of polling: workers at raised priority
  // must not take the processor from the console that ends their wait.
  using WaitEnd = WorkerSharedState::WaitEnd;
  const WaitEnd others = shared_.WaitUntilNoSlotBusy(stop, other_slots_limit_);
  // A worker that leaves the wait without it ending normally takes itself off the waiting count;
  // on kCame it stays counted through the power request.
  if (others != WaitEnd::kCame) shared_.RemoveWaiting();
  if (others == WaitEnd::kStopped) return NvmOutcome::kStopped;
  if (others == WaitEnd::kTimedOut) {
    return FailWait(worker, Format("other slots still downloading after %u s (WAIT FOR OTHER D/L!)",
                                   static_cast<unsigned>(other_slots_limit_.count() / 1000)));
  }
  {
    // Several workers can reach this point, so the power requests are serialised under the shared
    // lock.
    std::lock_guard<std::mutex> lock(shared_.power_lock);
    request_power(kPowerCommandCycle, kPowerCycleDelayMs);
  }
  worker.WriteLine("NVM phase: no slot downloads any more, power cycle asked for\n");
  const WaitEnd power = shared_.WaitUntilPowerDone(stop, power_cycle_limit_, cycles_before);
  // Out of the wait unserved: the next cycle must not count on this worker.
  if (power != WaitEnd::kCame) shared_.RemoveWaiting();
  if (power == WaitEnd::kStopped) return NvmOutcome::kStopped;
  if (power == WaitEnd::kTimedOut) {
    return FailWait(worker, Format("no power cycle within %u ms of the request",
                                   static_cast<unsigned>(power_cycle_limit_.count())));
  }
  LogF(worker, "NVM phase: handsets power-cycled, %u s for them to boot\n",
       static_cast<unsigned>(settle_time_.count() / 1000));
  worker.PostNvmPhase(NvmPhase::kSettling);
  if (shared_.SleepUnlessStopped(settle_time_, stop)) return NvmOutcome::kStopped;

  // A missing reset counts as a failed reset and is traced.
  const bool reset_ok = reset_ && reset_->NvmFullResetAfterDownload(worker, service_port);
  if (!reset_) Trace("Worker %s: no NVM reset installed\n", worker.port_name().c_str());
  // A stop ends the reset early: the job was stopped, not failed.
  if (!reset_ok && stop.load()) return NvmOutcome::kStopped;
  if (!reset_ok) worker.PostFailure(ERR_NVMFULLRESET);
  return reset_ok ? NvmOutcome::kOk : NvmOutcome::kFailed;
}

// The cause is stored in the worker's facts before the failure is posted.
NvmOutcome NvmResetPhase::FailWait(WorkerContext& worker, const std::string& why) {
  LogF(worker, "NVM phase: %s\n", why.c_str());
  worker.facts.failure_cause = why;
  worker.PostFailure(ERR_NVMFULLRESET);
  return NvmOutcome::kFailed;
}

}  // namespace torvane
