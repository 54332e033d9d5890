/*
 * Runs the NVM full reset for one port slot: ServiceNvmReset picks the slot's HandsetService by
 * the worker's slot index and points it at the worker's port, and HandsetService hooks the
 * worker's stop request into its ServicePort for the length of RunReset. RunReset connects, tries
 * trace mode, sends the reset command until it is confirmed or the attempts run out, waits for the
 * handset to finish and disconnects. A failure's cause goes to the worker's facts, and a stop is
 * reported apart from a failure.
 */
#include "service/handset_service.h"

#include <utility>

#include "image/result_code.h"
#include "loader/worker_context.h"
#include "platform/port_map.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "service/service_command.h"

namespace torvane {

namespace {

// The cause SendNvmFullReset gives for a stop: no failure of the handset's.
constexpr std::string_view kStoppedCause = "stopped";

}  // namespace

// Matches anywhere in the text, so a result with more text around the confirmation still counts.
bool IsNvmResetConfirmed(std::string_view result_text) {
  return result_text.find(kNvmFullResetConfirmation) != std::string_view::npos;
}

void HandsetService::SetPort(const ServicePortSettings& port, std::string program_dir) {
  com_number_ = port.com_number;
  device_ = port.device;
  baud_ = port.baud;
  program_dir_ = std::move(program_dir);
}

std::string HandsetService::PortName() const {
  // With no device path the COM number is formatted, e.g. 5 gives "COM5".
  return device_.empty() ? Format("COM%u", static_cast<unsigned>(com_number_)) : device_;
}

bool HandsetService::Connect() {
  // Reconnecting reopens with the settings SetPort gave last; clearing last_error_ keeps an older
  // message out of this attempt's failure.
  if (connected_) Disconnect();
  last_error_.clear();
  const ServicePortConfig config{baud_, 0, 0, 8, kServiceResponseTimeoutMs};
  const bool opened = device_.empty()
                          ? port_.Open(static_cast<int>(com_number_), PortMap::Load(program_dir_), config, &last_error_)
                          : port_.OpenDevice(device_, config, &last_error_);
  if (!opened) return false;
  connected_ = 1;
  return true;
}

bool HandsetService::Disconnect() {
  // When Close fails, connected_ stays set and connected() still reports open.
  if (!port_.Close()) return false;
  connected_ = 0;
  return true;
}

bool HandsetService::SendNvmFullReset(WorkerContext& worker, std::string* cause) {
  std::string result;
  std::string failure;
  for (int attempt = 1; attempt <= kNvmFullResetAttempts; ++attempt) {
    result.clear();
    const bool answered = SendServiceCommand(port_, kNvmFullResetCommand, &result, &failure);
    // The pause follows every attempt, a confirmed one too, so a stop during it wins over a
    // confirmation.
    if (failure == kStoppedCause || port_.SleepUnlessStopped(kNvmAttemptPause)) {
      *cause = kStoppedCause;
      return false;
    }
    if (IsNvmResetConfirmed(result)) {
      LogF(worker, "NVM: handset confirmed the reset (try %d of %d)\n", attempt, kNvmFullResetAttempts);
      return true;
    }
    // A wrong answer replaces SendServiceCommand's reason with the text received; with no answer
    // its "Send:" or "Read-back:" reason is kept.
    if (answered) {
      failure = Format("answer \"%s\" is not \"%.*s\"", result.c_str(),
                       static_cast<int>(kNvmFullResetConfirmation.size()), kNvmFullResetConfirmation.data());
    }
    LogF(worker, "NVM: %s (try %d of %d)\n", failure.c_str(), attempt, kNvmFullResetAttempts);
  }
  *cause = Format("%.*s not confirmed in %d tries, the last: %s", static_cast<int>(kNvmFullResetCommand.size()),
                  kNvmFullResetCommand.data(), kNvmFullResetAttempts, failure.c_str());
  // The cause names the command, the count and the last reason, e.g. "NVMFullReset not confirmed
  // in 5 tries, the last: Read-back: ...".
  return false;
}

bool HandsetService::NvmFullResetAfterDownload(WorkerContext& worker) {
  // The port's waits end on the worker's stop request as this object's do.
  port_.SetStopCheck([&worker] { return worker.AbortRequested(); });
  const bool done = RunReset(worker);
  // Cleared afterwards so the port never calls a check that refers to this worker once the call
  // returns.
  port_.SetStopCheck({});
  return done;
}

bool HandsetService::RunReset(WorkerContext& worker) {
  const std::string name = PortName();
  const auto stopped = [&worker] {
    LogF(worker, "NVM: full reset stopped\n");
    return false;
  };
  // The job's failure cause is this step's own word, not the last line the
  // log happens to hold.
  const auto failed = [&worker](const std::string& cause) {
    worker.facts.failure_cause = cause;
    LogF(worker, "NVM: full reset FAILED: %s\n", cause.c_str());
    return false;
  };
  // A stop requested before the port opens ends the step without touching the port.
  if (worker.AbortRequested()) return stopped();

  LogF(worker, "NVM: opening service port %s at %u baud\n", name.c_str(), static_cast<unsigned>(baud_));
  if (!Connect()) {
    Trace("%s NVM reset: %s\n", worker.port_name().c_str(), last_error_.c_str());
    // The system's reason ("in use by another program") where there is one.
    const std::string& reason = port_.open_failure();
    failed("service port " + name + " did not open: " + (reason.empty() ? last_error_ : reason));
    // The cause is recorded before the failure code is posted.
    worker.PostFailure(ERR_SERVICE_PORT_OPEN);
    return false;
  }

  LogF(worker, "NVM: switching the handset to trace mode\n");
  // Cleared so a failed entry reports its own message, not one from opening the port.
  port_.ClearLastError();
  if (!EnterTraceMode(port_)) {
    if (port_.StopRequested()) {
      Disconnect();
      return stopped();
    }
    // A handset already in trace mode ignores the entry: the commands tell
    // whether it mattered.
    LogF(worker, "NVM: trace mode entry: %s\n",
         port_.last_error().empty() ? "the line did not clear"
                                    : ServiceFailureReason(port_.last_error()).c_str());
  }
  // Posted even when trace mode entry failed, since the reset is tried anyway.
  worker.PostNvmPhase(NvmPhase::kResetRunning);

  std::string cause;
  if (!SendNvmFullReset(worker, &cause)) {
    Disconnect();
    // A stop is only logged; only a real failure becomes the job's failure cause.
    return cause == kStoppedCause ? stopped() : failed(cause);
  }
  LogF(worker, "NVM: letting the handset finish (%u ms)\n", static_cast<unsigned>(finish_wait_.count()));
  const bool cut_short = port_.SleepUnlessStopped(finish_wait_);
  // The port closes before the result is judged, so both outcomes leave it closed.
  Disconnect();
  // The handset confirmed but may still be rewriting its NVM: not done.
  if (cut_short) return stopped();
  LogF(worker, "NVM: full reset done\n");
  return true;
}

void ServiceNvmReset::SetFinishWait(std::chrono::milliseconds wait) {
  for (HandsetService& s : slots_) s.SetFinishWait(wait);
}

bool ServiceNvmReset::NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings& port) {
  // An index beyond the slots fails without a log line or failure cause.
  if (worker.slot_index() >= slots_.size()) return false;
  HandsetService& service = slots_[worker.slot_index()];
  const std::string& dir = port.program_dir;
  // An empty directory is resolved to the program's own; a given one gets a trailing separator.
  service.SetPort(port, dir.empty() ? ResolveProgramDir(std::string()) : WithTrailingSeparator(dir));
  return service.NvmFullResetAfterDownload(worker);
}

}  // namespace torvane
