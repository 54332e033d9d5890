#include "service/handset_service.h"

#include <thread>
#include <utility>

#include "image/result_code.h"
#include "loader/worker_context.h"
#include "platform/port_map.h"
#include "platform/program_dir.h"
#include "platform/trace.h"
#include "service/service_command.h"

namespace torvane {

bool IsNvmResetConfirmed(std::string_view result_text) {
  return result_text.find(kNvmFullResetConfirmation) != std::string_view::npos;
}

void HandsetService::SetPort(const ServicePortSettings& port, std::string program_dir) {
  com_number_ = port.com_number;
  device_ = port.device;
  baud_ = port.baud;
  program_dir_ = std::move(program_dir);
}

bool HandsetService::Connect() {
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
  if (!port_.Close()) return false;
  connected_ = 0;
  return true;
}

bool HandsetService::SendNvmFullReset() {
  std::string result;
  for (int attempt = 1; attempt <= kNvmFullResetAttempts; ++attempt) {
    result.clear();
    // A missing answer leaves the text empty: the attempt simply failed.
    (void)SendServiceCommand(port_, kNvmFullResetCommand, &result);
    std::this_thread::sleep_for(kNvmAttemptPause);
    if (IsNvmResetConfirmed(result)) return true;
  }
  return false;
}

bool HandsetService::NvmFullResetAfterDownload(WorkerContext& worker) {
  if (!Connect()) {
    Trace("%s NVM reset: %s\n", worker.port_name().c_str(), last_error_.c_str());
    worker.PostFailure(ERR_SERVICE_PORT_OPEN);
    return false;
  }
  // A handset that is already in trace mode takes the entry as noise.
  (void)EnterTraceMode(port_);
  worker.PostNvmPhase(NvmPhase::kResetRunning);
  if (!SendNvmFullReset()) {
    Disconnect();
    return false;
  }
  worker.SleepUnlessStopped(finish_wait_);
  Disconnect();
  return true;
}

void ServiceNvmReset::SetFinishWait(std::chrono::milliseconds wait) {
  for (HandsetService& s : slots_) s.SetFinishWait(wait);
}

bool ServiceNvmReset::NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings& port) {
  if (worker.slot_index() >= slots_.size()) return false;
  HandsetService& service = slots_[worker.slot_index()];
  const std::string& dir = port.program_dir;
  service.SetPort(port, dir.empty() ? ResolveProgramDir(std::string()) : WithTrailingSeparator(dir));
  return service.NvmFullResetAfterDownload(worker);
}

}  // namespace torvane
