#pragma once
// What each slot's job is doing and how its jobs ended, taken from the
// workers' reports: the one model both front ends render. It holds the
// operator texts of a slot (the status label's and the bar's) and the
// session's pass and fail counts.
//
// Threads: none of its own. The front end applies the reports on the thread
// that renders them, in the order the workers made them (the console's
// window thread; the CLI's output thread, under its lock).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/result_code.h"
#include "platform/console_sink.h"

namespace torvane {

// Where a job is: the ping until the first progress, the loader uploads and
// hand-over until the write step, then programming or verifying, the
// read-back of what was programmed, then the NVM phase.
enum class JobPhase { kReady, kConnect, kLoaders, kProgramming, kVerify, kReadBack, kNvm };
const char* JobPhaseName(JobPhase phase);
const char* JobStageName(JobStage stage);
const char* NvmPhaseName(NvmPhase phase);
const char* PowerCommandName(std::uint32_t command);

// Beside the result of a pass that programmed the flash without reading it
// back: "DOWNLOAD OK" alone would read as a handset known to hold the image.
// One text, so that every front end warns in the same words.
inline constexpr const char kNotReadBackText[] = "NOT READ BACK";

struct SlotStatus {
  using Clock = std::chrono::steady_clock;

  JobPhase phase = JobPhase::kReady;
  std::uint32_t percent = 0;  // of the current phase
  // The write step's percent, kept through the read-back and the NVM phase
  // (loaders and the NVM phase have no figure of the image).
  std::uint32_t bar_percent = 0;
  Clock::time_point phase_start{};
  bool started = false;  // a job has started on the slot this session
  bool finished = false;
  bool over = false;  // no more reports of this job come (JobOver)
  bool succeeded = false;
  bool cancelled = false;
  // The job programs without reading the flash back afterwards (taken at
  // its start; never for a verify job, which compares the flash anyway).
  bool read_back_off = false;
  ResultCode code = SUCCESS;
  // The status label's text (" PROGRAMMING FLASH! ", "WAIT FOR OTHER D/L!").
  std::string stage;
  // The result's text once the job ended ("DOWNLOAD OK", " ERR_PING_TIMEOUT").
  std::string result;
  // A failure's phase and cause as the worker reported them (empty for a
  // success or a stop).
  std::string fail_phase;
  std::string cause;
  // While a step of the running job is tried again: "retry 3/5: no answer
  // to TXDT in 20 s" (the try that runs, of how many); empty otherwise.
  std::string retry;
  Clock::time_point start{}, end{};
  Clock::time_point first_start{};  // the session's first job

  // The slot's last job that ended, as it ended, kept while the next one
  // runs (the fields above are the current job's and start afresh).
  struct Ended {
    ResultCode code = SUCCESS;
    bool succeeded = false;
    bool cancelled = false;
    bool read_back_off = false;
    bool port_fault = false;  // counted in port_faults
    std::string result;  // the result's text
    std::string fail_phase;
    std::string cause;
    Clock::time_point start{}, end{};
  };
  std::optional<Ended> last_ended;  // unset before the slot's first end

  // Jobs that got past the ping (a handset answered) and then passed or
  // failed; a cancelled job counts as neither.
  std::uint32_t passes = 0;
  std::uint32_t failures = 0;
  // Failed jobs that never got past the ping: no handset answered.
  std::uint32_t unanswered = 0;
  // Failed jobs whose port did not open: a fault of the port, no handset
  // was tried.
  std::uint32_t port_faults = 0;
  ResultCode last_failure = SUCCESS;  // of the last job counted in `failures`
  // Failed jobs in a row, answered or not (a pass ends the run, a stop
  // leaves it), and the code of the last of them.
  std::uint32_t failure_streak = 0;
  ResultCode streak_code = SUCCESS;
  // The counts before this job, which its end adds to (a job may report
  // more than one end; the last one counts, once).
  struct {
    std::uint32_t passes = 0;
    std::uint32_t failures = 0;
    std::uint32_t unanswered = 0;
    std::uint32_t port_faults = 0;
    std::uint32_t failure_streak = 0;
    ResultCode streak_code = SUCCESS;
  } before;

  bool running() const { return started && !finished; }
  // The job passed, but nobody compared the handset's flash with the image.
  bool passed_without_read_back() const { return finished && succeeded && read_back_off; }
  // True while the bar's figure is the image's (the write step's progress).
  bool measured() const { return phase == JobPhase::kProgramming || phase == JobPhase::kVerify; }
  // The read-back after the write runs; `percent` is its own figure.
  bool reading_back() const { return phase == JobPhase::kReadBack; }
  // What the bar stands at: the read-back's own figure while it runs, else
  // the write step's.
  std::uint32_t bar_figure() const { return reading_back() ? percent : bar_percent; }
};

class SlotStatusModel {
 public:
  using Clock = SlotStatus::Clock;

  SlotStatusModel() = default;
  explicit SlotStatusModel(bool verify_mode) : verify_(verify_mode) {}

  // Adds the next slot: its port's name ("COM5" or the device path) and COM
  // number (0 for a path), which some failure texts name.
  void AddSlot(std::string port_name, std::uint32_t com_number);
  // The slot's port changed (the console prepares its workers anew).
  void SetPort(std::size_t slot, std::string port_name, std::uint32_t com_number);
  std::size_t size() const { return slots_.size(); }
  const SlotStatus& operator[](std::size_t slot) const { return slots_[slot]; }
  // Texts of jobs that start from now on say "VERIFY" instead of "DOWNLOAD".
  void SetVerifyMode(bool verify) { verify_ = verify; }
  bool verify_mode() const { return verify_; }
  // Jobs that start from now on read the flash back after programming, or
  // (false) do without; a job keeps what it started with.
  void SetVerifyAfter(bool verify_after) { verify_after_ = verify_after; }
  bool verify_after() const { return verify_after_; }

  // The reports. Slots beyond the model are ignored. The phase reports
  // return true when the slot entered another phase.
  bool JobStarted(std::size_t slot, Clock::time_point now);
  bool WriteStepStarted(std::size_t slot, Clock::time_point now);
  bool Progress(std::size_t slot, std::uint32_t percent, Clock::time_point now);
  bool StageStarted(std::size_t slot, JobStage stage, Clock::time_point now);
  bool NvmPhaseChanged(std::size_t slot, NvmPhase phase, Clock::time_point now);
  void JobSucceeded(std::size_t slot, Clock::time_point now);
  void JobStopped(std::size_t slot, Clock::time_point now);
  void JobFailed(std::size_t slot, ResultCode code, const JobFailure& failure, Clock::time_point now);
  void JobOver(std::size_t slot);
  // A step's retry state (ConsoleSink::RetryState); attempt 0 ends it.
  void RetryState(std::size_t slot, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason);

  // The bar's text: "DOWNLOAD READY" before a job, " Downloading  42%... "
  // while the write step runs, " Read back  42%... " while the read-back
  // runs, the result's text once it ended.
  std::string BarText(std::size_t slot) const;
  // "P 12  F 3": passes and every failed job of the session.
  std::string CountsText(std::size_t slot) const;
  // The operator text of a failure of the slot's port.
  std::string FailureText(std::size_t slot, ResultCode code) const;

 private:
  bool EnterPhase(SlotStatus& s, JobPhase phase, Clock::time_point now);
  void Finish(SlotStatus& s, std::string result, Clock::time_point now);
  SlotStatus* Find(std::size_t slot) { return slot < slots_.size() ? &slots_[slot] : nullptr; }

  struct Port {
    std::string name;
    std::uint32_t com_number = 0;
  };
  bool verify_ = false;
  bool verify_after_ = true;
  std::vector<SlotStatus> slots_;
  std::vector<Port> ports_;
};

}  // namespace torvane
