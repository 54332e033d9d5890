#pragma once
// How the download workers report to the front end: one typed call per kind
// of report. Every report names the job it belongs to (JobRef: the slot that
// ran it and its number there); a front end routes by the slot, never by the
// COM number, which says nothing about a port named by its path, and acts on
// a report only while that job is the slot's. Workers call these from their
// own threads.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// The job's steps after it connected. The values are the window message's
// wParam the console was built around (WM_USER+116), which the CLI's JSON
// "stage" events carry too.
enum class JobStage : std::uint32_t {
  kProgramming = 2,
  kReadBack = 3,  // the read-back that ends programming
  // Held before the handset is talked to, for the bench supply's power-on
  // sequence ("Power Control").
  kWaitingForPower = 4,
};

// The NVM phase after a download (WM_USER+123's wParam, and the JSON "nvm"
// events' "phase").
enum class NvmPhase : std::uint32_t {
  kWaitingForOthers = 1,
  kResetRunning = 2,
  kSettling = 3,  // the handsets were power-cycled and boot their firmware
};

// How a job ended, as the front ends show it.
enum class JobEnd { kSucceeded, kCancelled, kFailed };

// Which job a report belongs to: the slot that ran it and the job's number
// on that slot's worker (1 for its first job; 0 names no job). A front end
// that has started a newer job on the slot drops the reports of an older one.
struct JobRef {
  std::uint32_t slot_index = 0;
  std::uint32_t job = 0;

  bool operator==(const JobRef&) const = default;
};

// The NVM phase's power cycle ("OUTP:STAT OFF", wait, "ON"): the command
// number and its delay on the station line.
inline constexpr std::uint32_t kPowerCommandCycle = 5;
inline constexpr std::uint32_t kPowerCycleDelayMs = 1000;

// Where a failed job was and why, in the log's words: phase "open",
// "connect" (the ping), "loaders" (from the first loader upload to the
// hand-over's end), "programming", "verify", "read-back" or "NVM"; cause e.g.
// "Giving up on SendData", "no answer to the ping in 30 s",
// "/dev/ttyUSB3: No such file or directory".
struct JobFailure {
  std::string phase;
  std::string cause;
};
// The phase of a job whose port has not opened yet: its failure there is
// the port's, no handset was tried.
inline constexpr char kPortOpenPhase[] = "open";

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;

  // Percent (0-100) of the running step: a loader upload before the write
  // step, then the write step's.
  virtual void Progress(JobRef job, std::uint32_t percent) = 0;
  virtual void StageStarted(JobRef job, JobStage stage) = 0;
  // The job has connected (ping, loaders, hand-over done) and starts its
  // write step: programming, or verifying in verify mode. Comes before that
  // step's first Progress.
  virtual void WriteStepStarted(JobRef job) = 0;
  virtual void NvmPhaseChanged(JobRef job, NvmPhase phase) = 0;

  // The job's end: exactly one of these three per job, after everything the
  // job does (its port log closed, its record handed on). A failure stays
  // the job's result whatever follows it (a stop, a second failure).
  virtual void JobSucceeded(JobRef job) = 0;
  virtual void JobStopped(JobRef job) = 0;
  // `code` is a ResultCode; `com_number` (0 for a port named by its path)
  // only words the operator text of codes that name the port.
  virtual void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                         const JobFailure& failure) = 0;

  // The job is over: follows its end report; no more reports of it come. A
  // front end that counts finished jobs counts them here.
  virtual void JobOver(JobRef job) { (void)job; }

  // A step of the job failed and is tried again: `attempt` is the try that
  // starts now (2 for the first retry) of `attempts`, `reason` what went
  // wrong ("no answer to TXDT in 20 s"). Attempt 0: the step went through
  // after all, or the job left it; the retry state is over.
  virtual void RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
    (void)job, (void)attempt, (void)attempts, (void)reason;
  }

  // The NVM phase asks for a power command on the station line; every waiting
  // worker asks once and the front end acts on the last request.
  virtual void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) = 0;

  // Returns only once the front end has taken `text` for the slot's log view.
  // The front end must never wait for a worker while it handles this call.
  virtual void SendLogLine(JobRef job, std::string_view text) = 0;

  // The port log of slot `slot_index` cannot be written: `text` is the
  // operator text ("Can't Open Log File"), `path` the file, `reason` the
  // system's word for it. Called on the worker's thread before the job's
  // prompt; a front end that has no more to say than the prompt ignores it.
  virtual void LogFileProblem(JobRef job, std::string_view text, std::string_view path,
                              std::string_view reason) {
    (void)job, (void)text, (void)path, (void)reason;
  }
};

// Takes every report and does nothing with it: for a worker without a front
// end, and a base for front ends that want only some reports.
class QuietConsoleSink : public ConsoleSink {
 public:
  void Progress(JobRef, std::uint32_t) override {}
  void StageStarted(JobRef, JobStage) override {}
  void WriteStepStarted(JobRef) override {}
  void NvmPhaseChanged(JobRef, NvmPhase) override {}
  void JobSucceeded(JobRef) override {}
  void JobStopped(JobRef) override {}
  void JobFailed(JobRef, std::uint32_t, std::uint32_t, const JobFailure&) override {}
  void PowerRequest(JobRef, std::uint32_t, std::uint32_t) override {}
  void SendLogLine(JobRef, std::string_view) override {}
};

}  // namespace torvane
