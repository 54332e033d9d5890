#include "job/torvane_thread.h"

#include <mutex>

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
      nvm_reset_(services.nvm_reset),
      relays_(services.relays),
      prompt_(services.prompt),
      link_(services.prompt) {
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

void CTorvaneThread::RequestStop() {
  abort_.store(true);
  if (shared_) shared_->WakeWaiters();
}

ConsoleSink& CTorvaneThread::console() {
  ConsoleSink* console = console_.load();
  return console != nullptr ? *console : NoConsole();
}

OperatorPrompt& CTorvaneThread::prompt() { return prompt_ ? *prompt_ : FallbackOperatorPrompt(); }

void CTorvaneThread::PostProgress(std::uint32_t percent) { console().Progress(slot_index_, percent); }

void CTorvaneThread::PostStage(JobStage stage) {
  if (stage == JobStage::kReadBack) job_phase_ = "read-back";
  console().StageStarted(slot_index_, stage);
}

void CTorvaneThread::PostNvmPhase(NvmPhase phase) { console().NvmPhaseChanged(slot_index_, phase); }

void CTorvaneThread::ReportFailure(ResultCode code) {
  job_failure_ = code;
  // The step that knew why says so; a port that did not open has the
  // system's reason; otherwise the log's last word before the failure.
  std::string cause = facts.failure_cause;
  if (cause.empty() && code == ERR_COM) cause = link_.open_error();
  if (cause.empty()) cause = last_line_;
  failure_ = {job_phase_, cause};
  console().JobFailed(slot_index_, code, com_number_, failure_);
  failed_.store(true);
}

void CTorvaneThread::WriteLogLine(std::string_view text) {
  if (logging_) port_log_.WriteLine(text);
}

void CTorvaneThread::PostLogLine(std::string_view text) { console().SendLogLine(slot_index_, text); }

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
    console().LogFileProblem(slot_index_, "Can't Open Log File", port_log_.path(), port_log_.error());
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
    abort_.store(false);
    failed_.store(false);
    state_.store(kStateIdle);
    start_event_.Wait();
    if (!run_.load()) break;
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
  // The slot is marked busy before the relay routine runs, inside the same
  // lock: the latch byte written at a job's start must switch on the relay
  // of the slot that is starting.
  if (!old_jig_) SetSlotBusy(1, true);

  facts = JobFacts{};
  job_failure_ = SUCCESS;
  failure_ = {};
  last_line_.clear();
  job_phase_ = "open";
  nvm_outcome_ = NvmOutcome::kNotRun;
  record_start_ = std::chrono::system_clock::now();
  bytes_sent_at_start_ = bytes_sent_.load();

  logging_ = settings.log_enabled;
  if (logging_) {
    job_start_ = std::chrono::steady_clock::now();
    OpenPortLog();
    // The file's head says which model table chose the reserved regions
    // (a program directory without one takes the installed table).
    if (!settings.model_table_path.empty()) WriteLogLine("Model table: " + settings.model_table_path + "\n");
  }

  state_.store(kStateRunning);
  service_port_.com_number = com_number_;
  service_port_.device = device_path_;
  service_port_.program_dir = settings.program_dir;
  shared_->SetBusy(slot_index_, 1);
  shared_->ResetNvmPhase();

  bool opened;
  {
    std::lock_guard<std::mutex> lock(shared_->port_open_lock);
    opened = OpenDownloadPort(kDownloadOpenBaud);
  }
  if (!opened) {
    ReportFailure(ERR_COM);
  } else if (job_phase_ = "connect"; HandleStepResult(RunJobStep(settings, JobMode::kConnect))) {
    console().WriteStepStarted(slot_index_);
    PostProgress(0);
    job_phase_ = settings.verify_mode ? "verify" : "programming";
    if (HandleStepResult(RunJobStep(settings, JobMode::kWrite))) {
      if (!settings.usb_model) CloseLinkIfOpen();
      if (nvm_reset_option_) RunNvmPhase();
    }
  }

  // With the old jig there is no relay routine, but the slot must still
  // leave the busy table: another slot's NVM phase waits for it.
  SetSlotBusy(0, !old_jig_);

  // One reading of the flags for the console and the job's record alike.
  const bool stopped = abort_.load();
  const bool failed = failed_.load();
  if (stopped) {
    console().JobStopped(slot_index_);
  } else if (!failed) {
    console().JobSucceeded(slot_index_);
  } else if (!settings.usb_model) {
    CloseLinkIfOpen();
  }

  abort_.store(false);
  failed_.store(false);
  CloseLinkIfOpen();
  start_event_.Reset();
  state_.store(kStateIdle);

  if (logging_ && port_log_.is_open()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - job_start_);
    WriteLine("Elapsed Time = " + ElapsedTimeText(elapsed));
    port_log_.Close();
  }
  logging_ = false;
  SubmitJobRecord(stopped ? ERR_ABORT : failed ? job_failure_ : SUCCESS);
  console().JobOver(slot_index_);
  {
    std::lock_guard<std::mutex> lock(finished_mutex_);
    ++jobs_finished_;
  }
  finished_changed_.notify_all();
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
  shared_->AddWaiting();
  PostNvmPhase(NvmPhase::kWaitingForOthers);

  // Blocking waits instead of polling: workers at raised priority
  // must not take the processor from the console that ends their wait.
  // Until the reset has run, a stop ends the phase as stopped.
  nvm_outcome_ = NvmOutcome::kStopped;
  using WaitEnd = WorkerSharedState::WaitEnd;
  const WaitEnd others = shared_->WaitUntilNoSlotBusy(abort_, other_slots_wait_limit_);
  if (others != WaitEnd::kCame) shared_->RemoveWaiting();
  if (others == WaitEnd::kStopped) return;
  if (others == WaitEnd::kTimedOut) {
    FailNvmWait(Format("other slots still downloading after %u s (WAIT FOR OTHER D/L!)",
                       static_cast<unsigned>(other_slots_wait_limit_.count() / 1000)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->power_lock);
    console().PowerRequest(slot_index_, kPowerCommandCycle, kPowerCycleDelayMs);
  }
  const WaitEnd power = shared_->WaitUntilPowerDone(abort_, power_cycle_wait_limit_);
  if (power == WaitEnd::kStopped) return;
  if (power == WaitEnd::kTimedOut) {
    FailNvmWait(Format("no power cycle within %u ms of the request",
                       static_cast<unsigned>(power_cycle_wait_limit_.count())));
    return;
  }
  PostNvmPhase(NvmPhase::kSettling);
  if (shared_->SleepUnlessStopped(power_settle_time_, abort_)) return;

  const bool reset_ok = nvm_reset_ && nvm_reset_->NvmFullResetAfterDownload(*this, service_port_);
  if (!nvm_reset_) Trace("Worker %s: no NVM reset installed\n", port_name().c_str());
  nvm_outcome_ = reset_ok ? NvmOutcome::kOk : NvmOutcome::kFailed;
  if (!reset_ok) ReportFailure(ERR_NVMFULLRESET);
}

void CTorvaneThread::FailNvmWait(const std::string& why) {
  LogF(*this, "NVM phase: %s\n", why.c_str());
  facts.failure_cause = why;
  nvm_outcome_ = NvmOutcome::kFailed;
  ReportFailure(ERR_NVMFULLRESET);
}

namespace {

std::int64_t UnixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string VersionText(std::uint32_t version) {
  if (version == 0) return {};
  return Format("V%u.%u", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
}

}  // namespace

void CTorvaneThread::SubmitJobRecord(ResultCode result) {
  if (!recorder_) return;
  const DownloadSettings& settings = *settings_;
  JobRecord r;
  r.station = station_name_;
  r.slot = slot_index_ + 1;
  r.com_number = com_number_;
  r.device = link_.device_path();
  r.platform = settings.platform.platform_name;
  r.model = settings.model_name;
  r.verify = settings.verify_mode;
  r.different_only = settings.different_only;
  r.erase_unused = settings.erase_unused;
  r.power_control = nvm_reset_option_;
  r.baud = target_baud_;
  r.image_path = settings.firmware_path;
  r.image_size = settings.firmware_bytes;
  r.image_crc = settings.firmware_crc;
  r.started_ms = UnixMs(record_start_);
  r.ended_ms = UnixMs(std::chrono::system_clock::now());
  r.result_code = result;
  r.result_name = ResultCodeSymbol(result);
  r.bytes_sent = bytes_sent_.load() - bytes_sent_at_start_;
  r.boot_rom_version = VersionText(facts.boot_rom_version);
  r.loader_version = VersionText(facts.loader_version);
  r.have_rom_id = facts.have_boot_info;
  r.rom_id = facts.rom_mask_id;
  r.have_id_register = facts.have_id_register;
  r.id_register = facts.id_register;
  r.flash_chips = facts.flash_chips;
  r.nvm_reset = nvm_outcome_;
  r.outcome = OutcomeOf(result, facts.handset_answered);
  if (result != SUCCESS && result != ERR_ABORT) {
    r.phase = failure_.phase;
    r.cause = failure_.cause;
  }
  recorder_->Submit(std::move(r));
}

}  // namespace torvane
