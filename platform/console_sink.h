#pragma once
// How the download workers report to the front end. Message numbers are the
// window-message numbers the console was built around (WM_USER = 0x0400);
// lParam is the worker's COM number unless a message says otherwise (0 for a
// port named by its device path). Every report names the slot that ran the
// job: a front end routes by that, never by the COM number, which says
// nothing about a port named by its path.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::uint32_t kWmUser = 0x0400;

enum class ConsoleMessage : std::uint32_t {
  kJobStopped = kWmUser + 107,    // 0; job ended after a stop request
  kJobSucceeded = kWmUser + 110,  // 0; job succeeded
  kStage = kWmUser + 116,         // stage number (2: programming, 3: read-back)
  kProgress = kWmUser + 117,      // percent 0-100
  kJobFailed = kWmUser + 118,     // ResultCode
  kPowerRequest = kWmUser + 122,  // power command; lParam: delay in ms
  kNvmPhase = kWmUser + 123,      // 1 waiting for other slots, 2 NVM reset running, 3 booting
  kLogLine = kWmUser + 124,       // 0; lParam: slot index; sent, not posted
};

// WM_USER+116 values: programming, and the read-back that ends it.
inline constexpr std::uint32_t kStageProgramming = 2;
inline constexpr std::uint32_t kStageReadBack = 3;

// WM_USER+123 values.
inline constexpr std::uint32_t kNvmPhaseWaiting = 1;
inline constexpr std::uint32_t kNvmPhaseResetRunning = 2;
// The handsets were power-cycled and boot their firmware before the reset.
inline constexpr std::uint32_t kNvmPhaseSettling = 3;

// WM_USER+122: the NVM phase's power cycle ("OUTP:STAT OFF", wait, "ON").
inline constexpr std::uint32_t kPowerCommandCycle = 5;
inline constexpr std::uint32_t kPowerCycleDelayMs = 1000;

// Where a failed job was and why, in the log's words: phase "open",
// "connect", "programming", "verify", "read-back" or "NVM"; cause e.g.
// "Giving up on SendData", "no answer to the ping in 30 s",
// "/dev/ttyUSB3: No such file or directory".
struct JobFailure {
  std::string phase;
  std::string cause;
};

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;

  // Posted: queues the message of slot `slot_index` and returns at once.
  // Called from worker threads.
  virtual void Post(std::uint32_t slot_index, ConsoleMessage message, std::uint32_t wparam,
                    std::uint32_t lparam) = 0;

  // Sent (WM_USER+124): returns only once the front end has taken `text` for
  // the slot's log view. The front end must never wait for a worker while it
  // handles this call.
  virtual void SendLogLine(std::uint32_t slot_index, std::string_view text) = 0;

  // WM_USER+122 from the NVM phase of slot `slot_index`. The message itself
  // carries no port (lParam is the delay); a front end that wants to name
  // the port overrides this.
  virtual void PostPowerRequest(std::uint32_t slot_index, std::uint32_t command, std::uint32_t delay_ms) {
    Post(slot_index, ConsoleMessage::kPowerRequest, command, delay_ms);
  }

  // The port log of slot `slot_index` cannot be written: `text` is the
  // operator text ("Can't Open Log File"), `path` the file, `reason` the
  // system's word for it. Called on the worker's thread before the job's
  // prompt; a front end that has no more to say than the prompt ignores it.
  virtual void LogFileProblem(std::uint32_t slot_index, std::string_view text, std::string_view path,
                              std::string_view reason) {
    (void)slot_index, (void)text, (void)path, (void)reason;
  }

  // WM_USER+118 with what the message cannot carry: the phase and cause of
  // the failure. A front end that shows them overrides this; the default
  // posts the bare message.
  virtual void PostJobFailed(std::uint32_t slot_index, std::uint32_t code, std::uint32_t com_number,
                             const JobFailure& failure) {
    (void)failure;
    Post(slot_index, ConsoleMessage::kJobFailed, code, com_number);
  }

  // The job of slot `slot_index` has connected (ping, loaders, hand-over
  // done) and starts its write step: programming, or verifying in verify
  // mode. Comes before that step's first WM_USER+117. No message number of
  // its own: a front end that shows the job's phases overrides this.
  virtual void WriteStepStarted(std::uint32_t slot_index) { (void)slot_index; }
};

}  // namespace torvane
