#pragma once
// The headless station's console: takes the workers' messages, keeps one
// status per port and shows it as live lines, plain lines or JSON events.
// Workers only queue; the console's output queue shows what they queued, in
// the order they queued it, so a slow terminal or pipe never holds a worker
// up. The lines (cli/live_line.h) and the events (cli/json_events.h) are
// made from the model's state; this class applies the reports and writes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/output_queue.h"
#include "cli/port_status.h"
#include "image/result_code.h"
#include "job/slot_status.h"
#include "platform/console_sink.h"

namespace torvane::cli {

enum class OutputMode { kLive, kPlain, kJson };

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
  // The output thread's part, under the state lock.
  void ShowBatch(const OutputQueue<Event>::Batch& batch);
  void Show(const Event& event);
  // A worker's report: into the model, then out as JSON.
  void ShowReport(const Event& event);
  void ApplyReport(const Event& event);
  // The report's JSON event, once the model holds the report (none for
  // the reports that only move the model).
  std::optional<nlohmann::json> ReportJson(const Event& event) const;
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
  std::vector<PortStatus> Ports() const;
  void Draw();

  const OutputMode mode_;
  const bool verify_;
  std::FILE* const out_;
  PowerRequestHandler power_handler_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::atomic<bool> output_lost_{false};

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

  // Workers and the front end's thread add, the output thread shows. Last:
  // its thread uses everything above.
  OutputQueue<Event> queue_;
};

}  // namespace torvane::cli
