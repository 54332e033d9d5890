#include "job/torvane_thread.h"

#include <mutex>
#include <optional>

#include "job/ended_job.h"
#include "loader/download_settings.h"
#include "job/job_step.h"
#include "job/nvm_reset.h"
#include "job/supply_relays.h"
#include "job/worker_shared_state.h"
#include "platform/operator_prompt.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "platform/thread_priority.h"
#include "platform/trace.h"

namespace torvane {

namespace {

// Stands in for a console that was never set: the job still runs.
QuietConsoleSink& NoConsole() {
  static QuietConsoleSink sink;
  return sink;
}

}  // namespace

CTorvaneThread::CTorvaneThread(const WorkerServices& services)
    : shared_(services.shared),
      settings_(services.settings),
      job_step_(services.job_step),
      relays_(services.relays),
      prompt_(services.prompt),
      link_(services.prompt),
      nvm_phase_(*services.shared, services.nvm_reset) {
  // Everything the console may set is cleared here, before the thread runs,
  // so a Set* call made right after creation cannot be undone by the thread.
  run_.store(true);
}

CTorvaneThread::~CTorvaneThread() { Shutdown(); }

bool CTorvaneThread::CreateThread() {
  if (thread_.joinable()) return false;
  run_.store(true);
  thread_ = std::thread([this] {
    if (!RaiseCurrentThreadPriority()) {
      Trace("Worker %s: running at normal priority\n", port_name().c_str());
    }
    Run();
  });
  return true;
}

void CTorvaneThread::Shutdown() {
  run_.store(false);
  RequestStop();
  start_event_.Set();
  if (thread_.joinable()) thread_.join();
  // ExitInstance: the link, if a job left it open, is closed.
  CloseLinkIfOpen();
  port_log_.Close();
}

void CTorvaneThread::SetPort(std::uint32_t com_number, std::uint32_t slot_index) {
  com_number_ = com_number;
  slot_index_ = slot_index;
}

void CTorvaneThread::SetDevicePath(std::string device) {
  link_.SetDevicePath(device);
  device_path_ = std::move(device);
}

std::string CTorvaneThread::port_name() const {
  return device_path_.empty() ? WorkerContext::port_name() : device_path_;
}

void CTorvaneThread::SetOptions(bool platform_applied, bool image_loaded) {
  if (platform_applied) options_ |= 1u;
  if (image_loaded) options_ |= 2u;
}

std::uint32_t CTorvaneThread::Start() {
  std::uint32_t idle = kStateIdle;
  if (!state_.compare_exchange_strong(idle, kStateRunning)) return 0;
  // A stop asked of the idle worker belongs to no job: the new one starts
  // clean.
  abort_.store(false);
  if (shared_) power_round_at_start_ = shared_->power_on_rounds();
  const std::uint32_t job = job_number_.fetch_add(1) + 1;
  start_event_.Set();
  return job;
}

void CTorvaneThread::RequestStop() {
  abort_.store(true);
  if (shared_) shared_->WakeWaiters();
}

ConsoleSink& CTorvaneThread::console() {
  ConsoleSink* console = console_.load();
  return console != nullptr ? *console : NoConsole();
}

OperatorPrompt& CTorvaneThread::prompt() { return prompt_ ? *prompt_ : FallbackOperatorPrompt(); }

void CTorvaneThread::PostProgress(std::uint32_t percent) {
  // Progress before the write step is a loader upload's: the handset has
  // answered the ping, and a failure from here on is the loaders' (the slot
  // model takes the same step).
  if (job_phase_ == "connect") job_phase_ = "loaders";
  console().Progress(ref(), percent);
}

void CTorvaneThread::PostStage(JobStage stage) {
  if (stage == JobStage::kReadBack) job_phase_ = "read-back";
  console().StageStarted(ref(), stage);
}

void CTorvaneThread::PostNvmPhase(NvmPhase phase) { console().NvmPhaseChanged(ref(), phase); }

void CTorvaneThread::PostRetry(std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
  console().RetryState(ref(), attempt, attempts, reason);
}

void CTorvaneThread::ReportFailure(ResultCode code) {
  // The first failure is the job's: what follows it (a stop, the caller's
  // more general code for the same trouble) only repeats it.
  if (failed_.load()) {
    Trace("Worker %s: %s after %s, kept as a consequence\n", port_name().c_str(), ResultCodeSymbol(code).c_str(),
          ResultCodeSymbol(job_failure_).c_str());
    return;
  }
  job_failure_ = code;
  // The step that knew why says so, else the exchange that failed; a port
  // that did not open has the system's reason; otherwise the log's last word
  // before the failure.
  std::string cause = facts.failure_cause;
  if (cause.empty()) cause = facts.last_problem;
  if (cause.empty() && code == ERR_COM) cause = link_.open_error();
  if (cause.empty()) cause = last_line_;
  failure_ = {job_phase_, cause};
  failed_.store(true);
}

void CTorvaneThread::WriteLogLine(std::string_view text) {
  NoteHandsetMet();
  if (logging_) port_log_.WriteLine(text);
}

void CTorvaneThread::PostLogLine(std::string_view text) {
  NoteHandsetMet();
  console().SendLogLine(ref(), text);
}

void CTorvaneThread::HandsetMet() {
  awaiting_handset_ = false;
  shared_->SetAwaitingHandset(slot_index_, false);
}

void CTorvaneThread::WriteLine(std::string_view text) {
  WriteLogLine(text);
  PostLogLine(text);
  NoteLastLine(text);
}

void CTorvaneThread::NoteLastLine(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  const std::string_view line = text.substr(first, last - first + 1);
  // The job step's summary repeats the code; the line before it says why.
  if (line.rfind("TalkToBootloader FAILED!", 0) == 0) return;
  last_line_.assign(line);
}

bool CTorvaneThread::SleepUnlessStopped(std::chrono::milliseconds duration) {
  return shared_->SleepUnlessStopped(duration, abort_);
}

ResultCode CTorvaneThread::RunJobStep(DownloadSettings& settings, JobMode mode) {
  if (!job_step_) {
    Trace("Worker %s: no job step installed\n", port_name().c_str());
    return ERR_UNSUPPORTED;
  }
  return job_step_->RunJobStep(*this, settings, mode);
}

void CTorvaneThread::CloseLinkIfOpen() {
  if (link_.IsOpen()) link_.Close();
}

bool CTorvaneThread::OpenDownloadPort(std::uint32_t baud) {
  CloseLinkIfOpen();
  link_.SetPortMapDir(PortMapDir());
  if (!link_.Open(static_cast<std::uint16_t>(com_number_.load()), baud)) return false;
  LogF(*this, "Opened %s at %d baud\n", port_name().c_str(), static_cast<int>(baud));
  return link_.SetLineFormat(baud, data_bits_, parity_, stop_bits_);
}

std::string CTorvaneThread::LogDir() const {
  if (!log_dir_.empty()) return WithTrailingSeparator(log_dir_);
  return PortMapDir();
}

std::string CTorvaneThread::PortMapDir() const {
  if (settings_ && !settings_->program_dir.empty()) return WithTrailingSeparator(settings_->program_dir);
  return ResolveProgramDir(std::string());
}

void CTorvaneThread::OpenPortLog() {
  // Every job replaces the file: a later, shorter job must not leave the
  // tail of an earlier one behind.
  // A log that another job still writes is left alone: that job's lines
  // matter more than this one's, which still reach the console.
  if (!port_log_.Create(LogDir(), port_name())) {
    console().LogFileProblem(ref(), "Can't Open Log File", port_log_.path(), port_log_.error());
    prompt().ShowMessage("Can't Open Log File");
  }
}

void CTorvaneThread::SetSlotBusy(std::uint32_t value, bool run_relays) {
  bool switched = true;
  {
    std::lock_guard<std::mutex> lock(shared_->digital_output_lock);
    shared_->SetBusy(slot_index_, value);
    if (run_relays && relays_) switched = relays_->SwitchSupplyRelays(slot_index_ + 1, *shared_);
  }
  // Without its supply the handset never answers a ping: the job's time-out
  // needs this line beside it. Sent outside the lock, since the front end
  // takes the line in its own time.
  if (!switched) LogF(*this, "Supply relays not switched: %s\n", relays_->problem().c_str());
}

void CTorvaneThread::Run() {
  data_bits_ = 8;
  parity_ = 0;
  stop_bits_ = 0;
  service_port_.baud = kServiceBaud;
  while (run_.load()) {
    start_event_.Wait();
    if (!run_.load()) break;
    // Start() claimed the worker; a wake-up without it (Shutdown) is none.
    if (state_.load() != kStateRunning) continue;
    RunJob();
  }
  port_log_.Close();
}

bool CTorvaneThread::HandleStepResult(ResultCode code) {
  if (code == SUCCESS) return true;
  if (link_.device_gone() && !abort_.load()) {
    // Whatever the step made of it, the port has gone from under the job:
    // no retry can help, and it is no operator's stop.
    facts.failure_cause = "device gone (" + link_.device_gone_reason() + ")";
    LogF(*this, "Device gone: %s\n", link_.device_gone_reason().c_str());
    ReportFailure(ERR_COM);
    return false;
  }
  if (code == ERR_ABORT) {
    abort_.store(true);
    return false;
  }
  ReportFailure(code);
  return false;
}

void CTorvaneThread::RunJob() {
  DownloadSettings& settings = *settings_;
  BeginJob(settings);
  if (EnterSupply()) RunOnSupply(settings);
  CloseLinkIfOpen();

  // One reading of the flags for the record and the end report alike; a
  // failure stays the result when a stop came after it.
  const bool failed = failed_.load();
  const bool stopped = !failed && abort_.load();
  const ResultCode result = failed ? job_failure_ : stopped ? ERR_ABORT : SUCCESS;
  EndPortLog();
  SubmitJobRecord(result);
  EndJob(result, failed, stopped);
}

void CTorvaneThread::BeginJob(const DownloadSettings& settings) {
  current_job_ = job_number_.load();
  facts = JobFacts{};
  job_failure_ = SUCCESS;
  failure_ = {};
  last_line_.clear();
  job_phase_ = kPortOpenPhase;
  nvm_outcome_ = NvmOutcome::kNotRun;
  record_start_ = std::chrono::system_clock::now();
  bytes_sent_at_start_ = bytes_sent_.load();
  verify_after_ = settings.verify_after;

  logging_ = settings.log_enabled;
  if (logging_) {
    job_start_ = std::chrono::steady_clock::now();
    OpenPortLog();
    // The file's head says which model table chose the reserved regions
    // (a program directory without one takes the installed table).
    if (!settings.model_table_path.empty()) WriteLogLine("Model table: " + settings.model_table_path + "\n");
  }

  service_port_.com_number = com_number_;
  service_port_.device = device_path_;
  service_port_.program_dir = settings.program_dir;
}

void CTorvaneThread::EndPortLog() {
  if (logging_ && port_log_.is_open()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - job_start_);
    WriteLine("Elapsed Time = " + ElapsedTimeText(elapsed));
    port_log_.Close();
  }
  logging_ = false;
}

void CTorvaneThread::EndJob(ResultCode result, bool failed, bool stopped) {
  abort_.store(false);
  failed_.store(false);
  start_event_.Reset();
  // Idle before the end report goes: a front end that takes the report
  // finds the worker ready for the next job. The report reads only what this
  // thread owns.
  const JobRef job = ref();
  const JobFailure failure = failure_;
  state_.store(kStateIdle);
  if (failed) {
    console().JobFailed(job, result, com_number_, failure);
  } else if (stopped) {
    console().JobStopped(job);
  } else {
    console().JobSucceeded(job);
  }
  console().JobOver(job);
  {
    std::lock_guard<std::mutex> lock(finished_mutex_);
    ++jobs_finished_;
  }
  finished_changed_.notify_all();
}

bool CTorvaneThread::EnterSupply() {
  // With "Power Control" the console powers the handsets on once every slot
  // in use has been started: a job started for that round waits for it
  // rather than be cut by it.
  std::optional<std::uint32_t> round;
  if (power_on_hold_) round = power_round_at_start_;
  bool no_power_on = false;
  if (round) PostStage(JobStage::kWaitingForPower);
  using WaitEnd = WorkerSharedState::WaitEnd;
  const WaitEnd end = shared_->EnterSupply(abort_, power_on_wait_limit_, round, &no_power_on);
  if (end == WaitEnd::kStopped) return false;
  if (end == WaitEnd::kTimedOut) {
    facts.failure_cause = Format("the bench supply was still being switched after %u s",
                                 static_cast<unsigned>(power_on_wait_limit_.count() / 1000));
    LogF(*this, "Power: %s\n", facts.failure_cause.c_str());
    ReportFailure(ERR_TIMEOUT);
    return false;
  }
  on_supply_ = true;
  if (no_power_on) {
    LogF(*this, "Power: no power-on sequence within %u s, going on with the supply as it is\n",
         static_cast<unsigned>(power_on_wait_limit_.count() / 1000));
  } else if (round) {
    // The sequence may also have been given up (the console says so): this
    // line only says the wait is over.
    WriteLine("Power: power-on round over, going on\n");
  }
  return true;
}

void CTorvaneThread::RunOnSupply(DownloadSettings& settings) {
  // The slot is marked busy before the relay routine runs, inside the same
  // lock: the latch byte written at a job's start must switch on the relay
  // of the slot that is starting.
  // Until its handset answers, the slot holds no other slot's power cycle.
  awaiting_handset_ = true;
  shared_->SetAwaitingHandset(slot_index_, true);
  SetSlotBusy(1, !old_jig_);
  RunSteps(settings);
  // With the old jig there is no relay routine, but the slot must still
  // leave the busy table: another slot's NVM phase waits for it.
  SetSlotBusy(0, !old_jig_);
  HandsetMet();
  if (on_supply_) shared_->LeaveSupply();
  on_supply_ = false;
}

void CTorvaneThread::RunSteps(DownloadSettings& settings) {
  bool opened;
  {
    std::lock_guard<std::mutex> lock(shared_->port_open_lock);
    opened = OpenDownloadPort(kDownloadOpenBaud);
  }
  if (!opened) {
    // The slot's log names the port, whatever the operator text says.
    const std::string why = link_.open_error().empty() ? "cannot be set up" : link_.open_error();
    LogF(*this, "Cannot open %s: %s\n", port_name().c_str(), why.c_str());
    ReportFailure(ERR_COM);
    return;
  }
  // The job's rate is tried on the port before the handset hears of it: a
  // port that cannot make it refuses the job here, never runs it at another.
  if (target_baud_ != 0 && !link_.CanRunAt(target_baud_)) {
    LogF(*this, "%s\n", link_.open_error().c_str());
    ReportFailure(ERR_COM);
    return;
  }
  job_phase_ = "connect";
  if (!HandleStepResult(RunJobStep(settings, JobMode::kConnect))) return;
  // Connected: whatever the step logged, a handset is on the line now.
  if (awaiting_handset_) HandsetMet();
  console().WriteStepStarted(ref());
  PostProgress(0);
  job_phase_ = settings.verify_mode ? "verify" : "programming";
  if (!HandleStepResult(RunJobStep(settings, JobMode::kWrite))) return;
  if (!settings.usb_model) CloseLinkIfOpen();
  if (nvm_reset_option_) RunNvmPhase();
}

std::uint32_t CTorvaneThread::jobs_finished() const {
  std::lock_guard<std::mutex> lock(finished_mutex_);
  return jobs_finished_;
}

bool CTorvaneThread::WaitForJobsFinished(std::uint32_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(finished_mutex_);
  return finished_changed_.wait_for(lock, timeout, [&] { return jobs_finished_ >= count; });
}

void CTorvaneThread::RunNvmPhase() {
  {
    std::lock_guard<std::mutex> lock(shared_->digital_output_lock);
    shared_->SetBusy(slot_index_, 0);
  }
  job_phase_ = "NVM";
  // Waiting for the power cycle, the job is no longer one the supply must
  // stay on for.
  if (on_supply_) shared_->LeaveSupply();
  on_supply_ = false;
  nvm_outcome_ = nvm_phase_.Run(*this, abort_, service_port_, [this](std::uint32_t command, std::uint32_t delay_ms) {
    console().PowerRequest(ref(), command, delay_ms);
  });
}

void CTorvaneThread::SubmitJobRecord(ResultCode result) {
  if (!recorder_) return;
  EndedJob job;
  job.station = station_name_;
  job.slot_index = slot_index_;
  job.com_number = com_number_;
  job.device = link_.device_path();
  job.baud = target_baud_;
  job.power_control = nvm_reset_option_;
  job.verify_after = verify_after_;
  job.started = record_start_;
  job.ended = std::chrono::system_clock::now();
  job.result = result;
  job.failure = failure_;
  job.bytes_sent = bytes_sent_.load() - bytes_sent_at_start_;
  job.nvm = nvm_outcome_;
  recorder_->Submit(JobRecordOf(job, *settings_, facts));
}

}  // namespace torvane
