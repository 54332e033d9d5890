#pragma once
// The NVM full reset that ends a successful download when "Power Control" is
// on: connect to the freshly flashed handset's firmware on the slot's own
// port (its COM port, or the device path it was named by), switch it to
// trace mode, send "NVMFullReset" until the handset confirms, give it time
// to finish, disconnect.
//
// Every wait of it (a receive, a write the driver does not take, the pauses
// between commands, the finish wait) looks at the worker's stop request and
// ends within about kServiceStopPoll of it, the reset then not done. Its
// steps, each command's outcome and a failure's cause go to the worker's
// log ("NVM: ..."); the cause of a failure also becomes the job's failure
// cause.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/nvm_reset.h"
#include "job/worker_shared_state.h"
#include "service/service_port.h"

namespace torvane {

inline constexpr std::string_view kNvmFullResetCommand = "NVMFullReset";
// The handset's confirmation, spelled as the firmware spells it.
inline constexpr std::string_view kNvmFullResetConfirmation = "NVMFullRest:DONE";
inline constexpr int kNvmFullResetAttempts = 5;
// After each command, before its result is looked at.
inline constexpr std::chrono::milliseconds kNvmAttemptPause{500};
// The handset rewrites its NVM after confirming; nothing tells when it is
// done, so the link stays quiet this long.
inline constexpr std::chrono::milliseconds kNvmFinishWait{20000};
inline constexpr std::uint32_t kServiceResponseTimeoutMs = 1000;

// True when a result text confirms the reset.
bool IsNvmResetConfirmed(std::string_view result_text);

// The service object of one port slot. Used by that slot's worker only.
class HandsetService {
 public:
  // The port to use for the next reset: the slot's port and rate, and the
  // program directory whose "ports.map" resolves a COM number (a port with a
  // device path is opened by the path).
  void SetPort(const ServicePortSettings& port, std::string program_dir);
  void SetFinishWait(std::chrono::milliseconds wait) { finish_wait_ = wait; }

  // Opens the service port (closing it first when open). On failure the
  // reason is in last_error().
  bool Connect();
  // Closes the service port; true when it is closed.
  bool Disconnect();
  // Up to five "NVMFullReset" commands over the connected port, each
  // outcome logged; true once a result text confirms. Otherwise `*cause`
  // says why the last one failed ("stopped" after a stop).
  bool SendNvmFullReset(WorkerContext& worker, std::string* cause);

  // The whole operation, reporting to the worker's console: the failure 50
  // when the port cannot be opened, the NVM phase "reset running" when the
  // reset starts. True when the handset confirmed the reset and the finish
  // wait passed; false on a failure (its cause in the worker's facts) or a
  // stop request.
  bool NvmFullResetAfterDownload(WorkerContext& worker);

  bool connected() const { return connected_ != 0; }
  const std::string& last_error() const { return last_error_; }

 private:
  bool RunReset(WorkerContext& worker);
  // "COM<n>", or the device path of a port named by its path.
  std::string PortName() const;

  std::uint32_t baud_ = 38400;
  std::uint32_t com_number_ = 0;
  std::string device_;
  std::uint32_t connected_ = 0;
  ServicePort port_;
  std::string program_dir_;
  std::string last_error_;
  std::chrono::milliseconds finish_wait_ = kNvmFinishWait;
};

// The station's NVM reset: one HandsetService per slot, used by the slot's
// worker with the worker's service port settings.
class ServiceNvmReset : public NvmReset {
 public:
  // The wait after the confirmation, for every slot (tests and demonstrations
  // shorten it).
  void SetFinishWait(std::chrono::milliseconds wait);
  bool NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings& port) override;

 private:
  std::array<HandsetService, kSlotCount> slots_;
};

}  // namespace torvane
