#pragma once
// The download worker of one port slot. Created once at start-up and reused
// for every job of the slot: it waits for its start event, runs one job on
// its own serial port, writes every log line to its port log and to the
// console, and reports progress and the result through the ConsoleSink.
//
// Threads: the Set* operations, Start, RequestStop and GetState belong to the
// console's thread (the Set* ones only while the worker is idle); everything
// else, and every JobStep and NvmReset call, runs on the worker's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "image/result_code.h"
#include "job/job_recorder.h"
#include "job/job_step.h"
#include "platform/console_sink.h"
#include "job/port_log.h"
#include "loader/download_link.h"
#include "job/nvm_reset.h"
#include "job/nvm_reset_phase.h"
#include "loader/worker_context.h"
#include "platform/sync_event.h"

namespace torvane {

class JobStep;
class NvmReset;
class OperatorPrompt;
class SupplyRelays;
class WorkerSharedState;
struct DownloadSettings;

// What the process hands every worker. `shared` and `settings` are
// required; the others may be null: without a job step every step fails
// with ERR_UNSUPPORTED, without an NVM reset the NVM phase fails, without
// relays the relay routine does nothing, without a prompt messages go to the
// trace output.
struct WorkerServices {
  WorkerSharedState* shared = nullptr;
  DownloadSettings* settings = nullptr;
  JobStep* job_step = nullptr;
  NvmReset* nvm_reset = nullptr;
  SupplyRelays* relays = nullptr;
  OperatorPrompt* prompt = nullptr;
};

class CTorvaneThread : public WorkerContext {
 public:
  static constexpr std::uint32_t kStateIdle = 0;
  static constexpr std::uint32_t kStateRunning = 2;
  static constexpr std::uint32_t kDownloadOpenBaud = 115200;
  static constexpr std::uint32_t kServiceBaud = 38400;
  // The NVM phase's wait after the power cycle unless a front end sets another.
  static constexpr std::chrono::milliseconds kPowerSettleTime = NvmResetPhase::kPowerSettleTime;
  // A job held for its round's power-on sequence goes on without it after
  // this long (the operator never started every slot in use).
  static constexpr std::chrono::milliseconds kPowerOnWaitLimit{std::chrono::minutes(5)};

  explicit CTorvaneThread(const WorkerServices& services);
  // Stops and joins the thread (ExitInstance).
  ~CTorvaneThread() override;
  CTorvaneThread(const CTorvaneThread&) = delete;
  CTorvaneThread& operator=(const CTorvaneThread&) = delete;

  // Starts the thread; it asks for a raised priority, then waits for its
  // start event for as long as it lives. False when already started.
  bool CreateThread();
  // Ends the thread: any job is asked to stop, the thread is woken and
  // joined. Called by the destructor. Never call it on the thread that takes
  // the worker's sent log lines: a job blocked in SendLogLine would wait for
  // that thread while it waits for the job.
  void Shutdown();

  // --- console's thread ---
  void SetPort(std::uint32_t com_number, std::uint32_t slot_index);
  // A port named by its device path: opened as it is, and named by the path
  // in the logs, the port log's file name and the NVM reset (the COM number
  // is then 0). Empty: the port map decides what COM<n> is.
  void SetDevicePath(std::string device);
  void SetBaudRate(std::uint32_t baud) { target_baud_ = baud; }
  // Only ever sets bits: bit 0 platform applied, bit 1 image loaded.
  void SetOptions(bool platform_applied, bool image_loaded);
  void SetConsoleWindow(ConsoleSink* console) { console_ = console; }
  // The console's "Power Control": a successful job ends with the NVM phase.
  void SetPowerControl(bool on) { nvm_reset_option_ = on; }
  void SetOldJig(bool old_jig) { old_jig_ = old_jig; }
  void SetOsFamily(std::uint32_t family) { os_family_ = family; }
  // Where the port log goes; empty: the program directory. The port map is
  // always read from the program directory.
  void SetLogDir(std::string dir) { log_dir_ = std::move(dir); }
  // Where each job's record goes (none: no records) and the station name
  // they carry.
  void SetRecorder(JobRecorder* recorder, std::string station_name) {
    recorder_ = recorder;
    station_name_ = std::move(station_name);
  }
  // The station's part of the port log's first lines.
  // For tests and demonstrations: the wait after the power cycle.
  void SetPowerSettleTime(std::chrono::milliseconds t) { nvm_phase_.SetPowerSettleTime(t); }
  // For tests: the limits of the NVM phase's waits.
  void SetNvmWaitLimits(std::chrono::milliseconds other_slots, std::chrono::milliseconds power_cycle) {
    nvm_phase_.SetWaitLimits(other_slots, power_cycle);
  }
  // For tests: the limit of the wait for the power-on sequence.
  void SetPowerOnWaitLimit(std::chrono::milliseconds limit) { power_on_wait_limit_ = limit; }

  // Claims the idle worker for its next job and signals the start event:
  // the job's number (1 for the worker's first), which every report of the
  // job carries. 0, and nothing changes, while a job is started or runs. The
  // worker is running (GetState) from here until just before its job's end
  // report.
  std::uint32_t Start();
  // With "Power Control" in the console: each job waits for the power-on
  // sequence of its round (the one that follows its start) before it talks
  // to its handset.
  void SetPowerOnHold(bool hold) { power_on_hold_ = hold; }
  // Sets the abort flag; the job's waits see it and the job ends cancelled.
  void RequestStop();
  // kStateIdle or kStateRunning.
  std::uint32_t GetState() const { return state_.load(); }
  // Jobs this worker has finished (log closed, back to idle). A front end
  // without a message loop (the CLI, tests) waits on this instead of
  // polling GetState; true when `count` jobs have finished within `timeout`.
  std::uint32_t jobs_finished() const;
  bool WaitForJobsFinished(std::uint32_t count, std::chrono::milliseconds timeout) const;

  // --- worker's thread (the WorkerContext it hands to its steps) ---
  DownloadLink& link() override { return link_; }
  void PortLogOnly(std::string_view text) override { WriteLogLine(text); }
  void ViewOnly(std::string_view text) override { PostLogLine(text); }
  // A stop request, or a device that has gone: every wait of the loaders
  // ends at once either way, and the job tells the two apart at its end.
  bool AbortRequested() const override { return abort_.load() || link_.device_gone(); }
  bool SleepUnlessStopped(std::chrono::milliseconds duration) override;
  void PostProgress(std::uint32_t percent) override;
  void PostStage(JobStage stage) override;
  void PostNvmPhase(NvmPhase phase) override;
  void PostFailure(ResultCode code) override { ReportFailure(code); }
  void PostRetry(std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) override;
  void SwitchSupplyOn() override { SetSlotBusy(1, true); }
  bool small_transfers() const override { return os_family_ == 0; }
  void AddBytesSent(std::uint32_t count) override { bytes_sent_.fetch_add(count); }
  // Image bytes sent by every job of this worker so far; never reset, so a
  // front end takes the difference across a job (readable from any thread).
  const std::atomic<std::uint64_t>& bytes_sent() const { return bytes_sent_; }

  // Closes the link if open, opens the port at `baud`, logs "Opened <port
  // name> at <baud> baud", sets 8 data bits, no parity, one stop bit. True
  // only when both the open and the line settings succeeded.
  bool OpenDownloadPort(std::uint32_t baud);
  // The port log only (and only while logging to a file).
  void WriteLogLine(std::string_view text);
  // The console's log view only; blocks until the console has taken it.
  void PostLogLine(std::string_view text);
  // Both: every log line of the job and the loader goes here.
  void WriteLine(std::string_view text) override;
  // Sets the slot's busy flag under the digital-output lock and, when
  // `run_relays`, runs the supply relay routine for the slot inside it; a
  // routine that could not switch the relays is logged after the lock.
  void SetSlotBusy(std::uint32_t value, bool run_relays);
  // Runs the installed job step.
  ResultCode RunJobStep(DownloadSettings& settings, JobMode mode);

  bool failed() const { return failed_.load(); }
  // The settings record the worker's jobs read.
  const DownloadSettings& settings() const { return *settings_; }

  std::uint32_t com_number() const override { return com_number_; }
  std::uint32_t slot_index() const override { return slot_index_; }
  std::string port_name() const override;
  // The device path the port was named by; empty for a COM port.
  const std::string& device_path() const { return device_path_; }
  // The "Baud Rate" of the console.
  std::uint32_t target_baud() const override { return target_baud_; }
  std::uint32_t options() const { return options_; }
  bool power_control() const { return nvm_reset_option_; }
  bool old_jig() const override { return old_jig_; }
  std::uint32_t os_family() const { return os_family_; }

 private:
  ConsoleSink& console();
  OperatorPrompt& prompt();
  // The running job, for its reports.
  JobRef ref() const { return JobRef{slot_index_.load(), current_job_}; }
  void Run();
  void RunJob();
  // Waits until the job may talk to its handset (the bench supply is not
  // being switched; with the power-on hold, its round's sequence has run).
  // False when the job ends here (stopped, or failed with the cause).
  bool EnterSupply();
  // Marks the job's start: its facts and failure cleared, its clocks and
  // byte count taken, its port log opened.
  void BeginJob(const DownloadSettings& settings);
  // The job on the bench supply: the slot busy (and its relay switched)
  // around the steps.
  void RunOnSupply(DownloadSettings& settings);
  // The steps from the port's open to the NVM phase.
  void RunSteps(DownloadSettings& settings);
  // False when a step failed or was stopped (flags set accordingly).
  bool HandleStepResult(ResultCode code);
  // Out of the busy table and off the supply, then the NVM phase.
  void RunNvmPhase();
  // Closes the port log with the job's elapsed time.
  void EndPortLog();
  void SubmitJobRecord(ResultCode result);
  // Back to idle, then the job's one end report.
  void EndJob(ResultCode result, bool failed, bool stopped);
  void OpenPortLog();
  void CloseLinkIfOpen();
  // Reports the failure with `code`, the job's phase and the failure's
  // cause, and marks the job failed.
  void ReportFailure(ResultCode code);
  // Keeps `text` as the job's last log line (for a failure's cause).
  void NoteLastLine(std::string_view text);
  // From the handset's first answer on (the loaders' facts say so; every
  // line they log passes here) the slot holds the others' power cycle: see
  // WorkerSharedState::SetAwaitingHandset.
  void NoteHandsetMet() {
    if (awaiting_handset_ && facts.handset_answered) HandsetMet();
  }
  void HandsetMet();
  std::string LogDir() const;
  std::string PortMapDir() const;

  WorkerSharedState* shared_;
  DownloadSettings* settings_;
  JobStep* job_step_;
  SupplyRelays* relays_;
  OperatorPrompt* prompt_;

  // Set by the console's thread while the worker is idle, read by the worker
  // up to its last log line, which comes after it has reported idle.
  std::atomic<ConsoleSink*> console_{nullptr};
  std::atomic<std::uint32_t> com_number_{0};
  std::atomic<std::uint32_t> slot_index_{0};
  std::string device_path_;
  std::uint32_t target_baud_ = 0;
  std::uint32_t options_ = 0;
  bool nvm_reset_option_ = false;
  bool old_jig_ = false;
  std::uint32_t os_family_ = 0;
  std::chrono::milliseconds power_on_wait_limit_ = kPowerOnWaitLimit;
  bool power_on_hold_ = false;
  // Written by Start() on the console's thread before the start event, read
  // by the job after it.
  std::uint32_t power_round_at_start_ = 0;
  std::atomic<std::uint32_t> job_number_{0};
  // Worker's thread only: the running job's number, whether it counts on
  // the bench supply, its read-back option.
  std::uint32_t current_job_ = 0;
  bool on_supply_ = false;
  bool verify_after_ = true;
  bool awaiting_handset_ = false;

  std::atomic<bool> run_{false};
  std::atomic<std::uint32_t> state_{kStateIdle};
  std::atomic<bool> abort_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> bytes_sent_{0};
  SyncEvent start_event_{SyncEvent::Reset::kAuto};

  DownloadLink link_;
  std::uint8_t data_bits_ = 8;
  std::uint8_t parity_ = 0;
  std::uint8_t stop_bits_ = 0;
  ServicePortSettings service_port_;

  PortLog port_log_;
  std::string log_dir_;
  bool logging_ = false;
  // The last failure the job reported, for the log's result line.
  std::chrono::steady_clock::time_point job_start_{};

  JobRecorder* recorder_ = nullptr;
  std::string station_name_;
  // What the job's record needs beyond the flags: the last failure code, the
  // wall-clock start, the byte count before the job, the NVM phase's end.
  ResultCode job_failure_ = SUCCESS;
  // Worker's thread only: where the job is ("open", "connect", ...), its
  // last log line, and the failure as reported.
  std::string job_phase_;
  std::string last_line_;
  JobFailure failure_;
  std::chrono::system_clock::time_point record_start_{};
  std::uint64_t bytes_sent_at_start_ = 0;
  NvmOutcome nvm_outcome_ = NvmOutcome::kNotRun;
  NvmResetPhase nvm_phase_;

  mutable std::mutex finished_mutex_;
  mutable std::condition_variable finished_changed_;
  std::uint32_t jobs_finished_ = 0;

  std::thread thread_;
};

}  // namespace torvane
