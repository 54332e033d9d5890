#pragma once
// The NVM phase that ends a successful job with "Power Control": once the
// slot has left the busy table it waits until no other slot downloads, asks
// the front end for one power cycle of the handsets, waits for it and for
// the handsets to boot, then runs the NVM full reset over the service port.
// Each wait has an end; one that comes to it fails the job with
// ERR_NVMFULLRESET and says which wait it was.
//
// Threads: the Set* operations belong to the console's thread while the
// worker is idle; Run runs on the worker's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "job/job_recorder.h"
#include "job/nvm_reset.h"

namespace torvane {

class WorkerContext;
class WorkerSharedState;

class NvmResetPhase {
 public:
  // After the power cycle the handsets boot their firmware before the NVM reset.
  static constexpr std::chrono::milliseconds kPowerSettleTime{15000};
  // The waits have ends: for the other slots' downloads (the longest job of
  // a full hub at the slowest rate takes well under this) and for the power
  // cycle the front end runs (some 13 s on the station line).
  static constexpr std::chrono::milliseconds kOtherSlotsWaitLimit{std::chrono::minutes(30)};
  static constexpr std::chrono::milliseconds kPowerCycleWaitLimit{std::chrono::minutes(2)};

  // Asks the front end for a power command (ConsoleSink::PowerRequest of the
  // running job).
  using PowerRequest = std::function<void(std::uint32_t command, std::uint32_t delay_ms)>;

  // `shared` is the station's; without `reset` (null) the phase fails once
  // its waits are over.
  NvmResetPhase(WorkerSharedState& shared, NvmReset* reset) : shared_(shared), reset_(reset) {}

  // For tests and demonstrations: the wait after the power cycle.
  void SetPowerSettleTime(std::chrono::milliseconds t) { settle_time_ = t; }
  // For tests: the limits of the two waits.
  void SetWaitLimits(std::chrono::milliseconds other_slots, std::chrono::milliseconds power_cycle) {
    other_slots_limit_ = other_slots;
    power_cycle_limit_ = power_cycle;
  }

  // The phase for the job `worker` runs, once its slot is out of the busy
  // table: its NVM phases and log lines go to `worker`, a failure through
  // worker.PostFailure with its cause in worker.facts. `stop` is the job's
  // stop flag (a stop request must wake the shared state's waiters); until
  // the reset has run, a stop ends the phase as stopped. Returns the
  // outcome for the job's record.
  NvmOutcome Run(WorkerContext& worker, const std::atomic<bool>& stop, const ServicePortSettings& service_port,
                 const PowerRequest& request_power);

 private:
  // A wait that came to its limit: logged, and the job fails with `why`.
  NvmOutcome FailWait(WorkerContext& worker, const std::string& why);

  WorkerSharedState& shared_;
  NvmReset* reset_;
  std::chrono::milliseconds settle_time_ = kPowerSettleTime;
  std::chrono::milliseconds other_slots_limit_ = kOtherSlotsWaitLimit;
  std::chrono::milliseconds power_cycle_limit_ = kPowerCycleWaitLimit;
};

}  // namespace torvane
