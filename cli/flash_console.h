#pragma once
// The headless station's console: takes the workers' messages, keeps one
// status per port and shows it as live lines, plain lines or JSON events.
// Workers only queue; one output thread of the console's own shows what they
// queued, in the order they queued it, so a slow terminal or pipe never holds
// a worker up.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include <nlohmann/json_fwd.hpp>

#include "image/result_code.h"
#include "job/slot_status.h"
#include "platform/console_sink.h"

namespace torvane::cli {

enum class OutputMode { kLive, kPlain, kJson };

// A port's line: its slot's status from the model, with the figures of the
// image bytes the CLI shows beside it.
struct PortStatus : SlotStatus {
  std::string name;  // "COM5" or the device path
  std::uint32_t com_number = 0;  // 0 for a device path
  // Image bytes the job sent (complete once it finished); all jobs' sum.
  std::uint64_t bytes = 0;
  std::uint64_t total_bytes = 0;
  // The last NVM phase a job of the port reported (unset before any).
  std::optional<NvmPhase> nvm_phase{};
  // Jobs of the port that ended cancelled (the model counts the others).
  std::uint32_t cancelled_jobs = 0;
};

// The failed jobs of a loop's port as the CLI counts them: those that met a
// handset and those whose port did not open (a fault of the port); jobs
// that met no handset are counted apart.
std::uint32_t FailedJobs(const SlotStatus& status);
// Every job of a loop's port that has ended.
std::uint32_t EndedJobs(const PortStatus& port);
// "pass 12 fail 1", with " (1 port fault)" when the port did not open and
// " no handset 3" when pings went unanswered: the counts every line, result
// and streak alarm of a loop agree with.
std::string LoopCountsText(const SlotStatus& status);

// A finished job's result as the lines and the summary table show it: the
// operator text, with kNotReadBackText beside that of a pass whose flash was
// not read back ("DOWNLOAD OK (NOT READ BACK)").
std::string ShownResult(const SlotStatus& status);

class FlashConsole : public ConsoleSink {
 public:
  FlashConsole(OutputMode mode, bool verify, std::FILE* out);
  // Stops the output thread if it still runs.
  ~FlashConsole() override;
  FlashConsole(const FlashConsole&) = delete;
  FlashConsole& operator=(const FlashConsole&) = delete;

  // Before Start: the port of the next slot, `com_number` 0 for one named by
  // its path; `bytes_sent` is its worker's running count of image bytes sent
  // (null: none shown). Reports are routed by slot, never by COM number.
  void AddPort(const std::string& name, std::uint32_t com_number,
               const std::atomic<std::uint64_t>* bytes_sent = nullptr);
  // Before Start: every port runs job after job; lines and results carry
  // the pass and failure counts.
  void SetLoop(bool loop) { loop_ = loop; }
  // Whether the jobs that start from now on read the flash back after
  // programming (on unless said otherwise); a pass without it is shown so.
  void SetVerifyAfter(bool verify_after);
  // Before Start: with power control, what answers the NVM phase's power
  // requests. Called on the output thread for each request, after its event
  // is shown; it must not block (the output would wait for it).
  using PowerRequestHandler = std::function<void(std::uint32_t command, std::uint32_t delay_ms)>;
  void HandlePowerRequests(PowerRequestHandler handler) { power_handler_ = std::move(handler); }

  // Starts the output thread; before any worker starts.
  void Start();
  // Slot's job starts now: its clock runs from here. Call it before the
  // worker's Start, while the worker is idle.
  void MarkStarted(std::size_t slot);
  // Returns once everything queued before the call has been shown.
  void WaitShown();
  // Shows everything queued, draws the last frame and joins the output
  // thread. Once no worker can report any more (the workers shut down).
  void Stop();

  // The workers' reports: each is queued and the call returns at once.
  void Progress(JobRef job, std::uint32_t percent) override;
  void StageStarted(JobRef job, JobStage stage) override;
  void WriteStepStarted(JobRef job) override;
  void NvmPhaseChanged(JobRef job, NvmPhase phase) override;
  void JobSucceeded(JobRef job) override;
  void JobStopped(JobRef job) override;
  void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                 const JobFailure& failure) override;
  void JobOver(JobRef job) override;
  void RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) override;
  // Queued with the port that asked for it.
  void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) override;
  // JSON output: queues the line and returns once the output thread has
  // taken it. Other outputs show no log lines and return at once.
  void SendLogLine(JobRef job, std::string_view text) override;
  // A port log that cannot be written: a line on stderr at once, and an
  // event in the JSON output.
  void LogFileProblem(JobRef job, std::string_view text, std::string_view path,
                      std::string_view reason) override;

  // Queues a line of the station's own (the jig, the supply) between the
  // workers' messages: `text` for the live and plain outputs (above the live
  // lines), `event` for the JSON output; either may be empty. From any
  // thread; returns at once.
  void Announce(std::string text, const nlohmann::json& event);

  // A failure before any job starts, as the one JSON "error" event (other
  // outputs say it on stderr themselves). Before Start or after Stop.
  void EmitError(ResultCode code, const std::string& text, const std::string& cause);
  // The JSON summary event (with the process's exit code), after Stop.
  void EmitSummary(const nlohmann::json& ports, int exit_code);
  // A line of the station's own after Stop, written at once: `event` as
  // JSON, `text` on stderr in the other outputs.
  void AnnounceAfterStop(const std::string& text, nlohmann::json event);
  // True once writing the output failed (a reader that went away): nothing
  // more is written, the jobs go on and their logs stay complete.
  bool output_lost() const { return output_lost_.load(); }

  // Copy of the ports' state; complete once Stop has returned.
  std::vector<PortStatus> Snapshot() const;
  // One slot's status as the model holds it now (the reports shown so far).
  SlotStatus SlotStatusOf(std::size_t slot) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Event {
    enum class Kind {
      kStarted,
      kWriteStep,
      kProgress,
      kStage,
      kNvmPhase,
      kSucceeded,
      kStopped,
      kFailed,
      kOver,
      kRetry,
      kPowerRequest,
      kLogLine,
      kLogFileProblem,
      kAnnounce,
    } kind = Kind::kProgress;
    std::uint32_t slot = 0;  // the slot that reported (not for announcements)
    // Percent, stage, NVM phase, result code or power command.
    std::uint32_t value = 0;
    std::uint32_t delay_ms = 0;  // power requests; a retry's number of tries
    std::string text;    // log line, failure cause, announcement
    std::string path;    // log file problems; a failure's phase
    std::string reason;  // log file problems
    Clock::time_point time;
    std::uint64_t bytes_sent = 0;  // starts: the worker's count before the job
    std::chrono::system_clock::time_point wall{};
    std::shared_ptr<const nlohmann::json> json;  // announcements
  };

  static Event MakeEvent(Event::Kind kind, std::uint32_t slot, std::uint32_t value = 0, std::string text = {});
  void Queue(Event event);
  void OutputLoop();
  void Show(const Event& event);
  // A worker's report: into the model, then out as JSON.
  void ShowReport(const Event& event);
  void ShowPowerRequest(const Event& event);
  void ShowAnnouncement(const Event& event);
  // Adds the event's times ("time": ISO 8601 UTC, "t": seconds since the
  // console started) and writes it as one line.
  void EmitJson(nlohmann::json& event, std::chrono::system_clock::time_point wall);
  void Write(const std::string& text);
  // After a job's end: its bytes and the port's total.
  void CountBytes(std::size_t slot);
  // JSON gets a "phase" event when a report moved the slot to another phase.
  void PhaseChanged(bool changed, std::size_t slot, const Event& event);
  PortStatus Port(std::size_t slot) const;
  void Draw();
  // The ports whose lines fit `room` rows, in slot order.
  std::vector<std::size_t> ShownPorts(std::size_t room) const;
  // The counts line above the lines of a terminal too short for them all.
  std::string Tally(std::size_t shown) const;
  // `width`: the terminal's columns (0: unknown, nothing is fitted);
  // `name_width`: the name column of every line.
  std::string Line(const PortStatus& port, Clock::time_point now, std::size_t name_width, int width) const;

  const OutputMode mode_;
  const bool verify_;
  std::FILE* const out_;
  PowerRequestHandler power_handler_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::atomic<bool> output_lost_{false};

  // The queue: workers and the front end's thread add, the output thread takes.
  std::mutex queue_mutex_;
  std::condition_variable queued_;
  std::condition_variable taken_;
  std::deque<Event> queue_;
  std::uint64_t queued_count_ = 0;
  std::uint64_t taken_count_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  std::uint64_t shown_count_ = 0;
  std::condition_variable shown_;
  std::thread output_;
  bool loop_ = false;

  // What is shown: written by the output thread, read by Snapshot.
  mutable std::mutex state_mutex_;
  SlotStatusModel model_;
  // The figures beside each slot's status.
  struct PortFigures {
    std::string name;
    std::uint32_t com_number = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_before = 0;
    std::uint64_t counter_at_start = 0;
    std::optional<NvmPhase> nvm_phase{};
    std::uint32_t cancelled_jobs = 0;
  };
  std::vector<PortFigures> ports_;
  // The ports' names, for the workers' own threads: written before Start only.
  std::vector<std::string> port_names_;
  std::vector<const std::atomic<std::uint64_t>*> bytes_sent_;
  std::vector<std::string> last_plain_;  // last plain line per port, to print changes only
  int drawn_lines_ = 0;
};

}  // namespace torvane::cli
