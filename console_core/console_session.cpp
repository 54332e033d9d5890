#include "console_core/console_session.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "console_core/console_recipe.h"
#include "console_core/console_records.h"
#include "console_core/dio_station.h"
#include "console_core/posted_console_sink.h"
#include "console_core/station_line.h"
#include "console_core/work_mode_polls.h"
#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "loader/download_settings.h"
#include "platform/profile.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "service/handset_service.h"
#include "station/parallel_port.h"
#include "station/parallel_port_relays.h"
#include "station/port_io.h"
#include "station/station_sleep.h"
#include "station/tamarin_card.h"

namespace torvane::console {

namespace {

// The wait after a stop request before the power count goes on.
constexpr std::chrono::milliseconds kStopSettle{1000};

}  // namespace

ConsoleSession::ConsoleSession(ConsoleHost& host, Options options)
    : host_(host),
      options_(std::move(options)),
      station_(std::make_unique<Station>(std::make_unique<DownloadSettings>())) {
  streak_alarm_ = std::make_unique<StreakAlarm>(options_.streak_alarm);
  sink_ = std::make_unique<PostedConsoleSink>(*this, [this](std::function<void()> work) { host_.Post(std::move(work)); });
  for (int i = 0; i < kConsoleSlots; ++i) model_.AddSlot(Format("COM%d", i + 1), static_cast<std::uint32_t>(i + 1));
  station_line_ = std::make_unique<StationLine>(host_, shared(), core_prompt());
  nvm_reset_ = std::make_unique<ServiceNvmReset>();
  if (options_.nvm_finish_wait) nvm_reset_->SetFinishWait(*options_.nvm_finish_wait);
  PciDioCard* card = options_.card;
  if (card == nullptr) {
    own_card_ = OpenCardLibrary(core_prompt());
    card = own_card_.get();
  }
  PortIo* ports = options_.ports;
  if (ports == nullptr) {
    own_ports_ = OpenSystemPortIo();
    ports = own_ports_.get();
  }
  dio_ = std::make_unique<DioStation>(host_, *card, ports);
}

ConsoleSession::~ConsoleSession() {
  ShutDownWorkers();
  SaveFlashFileSelection();
  if (flow_.power_control()) host_.StopTimer(2);
  host_.StopTimer(1);
  station_line_->Stop();
  if (choices_.automation) {
    dio_->EndPci();
    dio_->thread().WaitIdle();
  }
  dio_->Stop();
}

DownloadSettings& ConsoleSession::settings() { return station_->settings(); }
WorkerSharedState& ConsoleSession::shared() { return station_->shared(); }

std::int64_t ConsoleSession::Now() const {
  if (options_.now_ms) return options_.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ConsoleSession::ShowMessage(std::string_view text) {
  sink_->RunOnWindowThread([this, t = std::string(text)] { host_.Message(t); });
}

bool ConsoleSession::AskOkCancel(std::string_view text) {
  // Shared, not on this stack: a window that closes while the question is
  // open lets this thread go before the answer comes.
  auto ok = std::make_shared<bool>(false);
  sink_->RunOnWindowThread([this, ok, t = std::string(text)] { *ok = host_.OkCancel(t); });
  return *ok;
}

bool ConsoleSession::Startup() {
  ShowPlatformButtons();
  ReadProgramDir();
  if (!LoadRecipe()) return false;
  // The monitor serves from start-up on, Mode Setting's wait included.
  PublishAll();
  if (!ReadPlatforms()) return false;
  TakeSystemDefaults();
  AskModeSetting();
  // Without automation the PCI card is taken as there; with it the card is
  // searched, and no card means the ISA board.
  board_type_ = static_cast<int>(dio_->Detect(choices_.automation));
  if (!choices_.old_jig) OpenSupplyRelays();
  ShowDefaultChoices();
  AddSlotWorkers();
  // Nothing starts before "Apply CFG" (RenderFlow); the lamps go dark.
  if (choices_.automation) dio_->ClearAtStartup();
  RenderFlow();
  return true;
}

void ConsoleSession::ShowPlatformButtons() {
  host_.ShowControl(kIdApplyPf, true);
  host_.EnableControl(kIdApplyPf, true);
  host_.ShowControl(kIdChangePf, false);
  host_.EnableControl(kIdChangePf, false);
  host_.EnableControl(kIdOpen, false);
}

// The settings record's start, the station line's port, the job records.
void ConsoleSession::ReadProgramDir() {
  DownloadSettings& settings = this->settings();
  settings.ResetToStartup(options_.program_dir);
  station_line_->Configure(settings.program_dir, options_.station_com);
  records_ = std::make_unique<ConsoleRecords>(settings.program_dir);
  if (!records_->error().empty()) host_.Message("Job records: " + records_->error());
}

// A recipe that cannot be believed configures nothing: the console ends
// before any job could start.
bool ConsoleSession::LoadRecipe() {
  recipe_ = std::make_unique<ConsoleRecipe>(options_.recipe, options_.trusted_keys, settings().program_dir);
  if (const std::string why = recipe_->Load(); !why.empty()) {
    host_.Message("recipe refused: " + why);
    return false;
  }
  // Without a recipe the window looks as it always has; the trace says so.
  host_.SetRecipeCaption(recipe_->Caption());
  Trace("%s\n", recipe_->Announcement().c_str());
  return true;
}

// The platforms of the definition file, in file order, and the model table.
bool ConsoleSession::ReadPlatforms() {
  const DownloadSettings& settings = this->settings();
  const ProfileFile definitions = ProfileFile::Load(settings.definition_file_path);
  platform_names_ = definitions.SectionNames();
  host_.SetComboItems(kIdHwPlatform, platform_names_);
  host_.SetComboIndex(kIdHwPlatform, -1);
  std::string table_error;
  model_table_ = HandsetModelTable::Load(settings.program_dir, InstalledDataDirs(), &table_error);
  if (!definitions.loaded() || !model_table_) {
    host_.Message(!definitions.loaded() ? "cannot read the platform definition file " + settings.definition_file_path
                                        : table_error);
    return false;
  }
  return true;
}

// Operating-system family, defaults of the settings record.
void ConsoleSession::TakeSystemDefaults() {
#ifdef _WIN32
  os_family_ = 1;
#else
  os_family_ = kOsFamilyOther;
#endif
  settings().different_only = false;
  ShowReservedRegions();
}

void ConsoleSession::AskModeSetting() {
  choices_ = ApplyModeSetting(host_.RunModeSetting(), StartupChoices{});
}

// The supply relays of the new-type jig, for the workers and the slots'
// first switching.
void ConsoleSession::OpenSupplyRelays() {
  ParallelPort* port = options_.parallel_port;
  if (port == nullptr) {
    own_parallel_port_ = OpenSystemParallelPort(options_.parallel_port_device);
    port = own_parallel_port_.get();
  }
  relays_ = std::make_unique<ParallelPortRelays>(*port, [](std::chrono::milliseconds d) {
    return PlainStationSleep(d);
  });
  // Said now, not left to the jobs: without the relays no handset gets its
  // supply, and each job would only end in a ping time-out.
  if (!port->Available()) {
    host_.Message("The supply relays of the new-type jig cannot be switched: " + relays_->problem() +
                  ".\n\nNo handset will get its supply, so every job will fail with a ping time-out. A jig "
                  "without these relays is the Old JIG in Mode Setting.");
  }
}

// Defaults of the combos, work mode, mode label.
void ConsoleSession::ShowDefaultChoices() {
  host_.SetComboIndex(kIdPwrModel, 0);
  host_.SetComboIndex(kIdStartPort, 4);
  host_.SetComboIndex(kIdBaudRate, 2);
  host_.CheckControl(kIdManMode, true);
  host_.ShowControl(kIdApplyArea, true);
  host_.ShowControl(kIdChangeArea, false);
  host_.SetModeLabel(LabelLook{choices_.factory ? "FACTORY MODE" : "SERVICE MODE", kModeLabelText,
                               choices_.factory ? kFactoryModeBackground : kServiceModeBackground});
}

// The slots and the station's workers, unprepared until "Apply CFG".
void ConsoleSession::AddSlotWorkers() {
  WorkerConfig workers;
  workers.ports.resize(kConsoleSlots);
  workers.nvm_reset = nvm_reset_.get();
  workers.relays = relays_.get();
  workers.prompt = &core_prompt();
  workers.job_step = options_.job_step;
  station_->AddWorkers(workers);
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    workers_[i] = &station_->worker(i);
    slots_[i].worker = workers_[i];
    Show(n, looks_.Clear(i));
    host_.SetControlText(kSlotControlIds[i].counts, model_.CountsText(i));
    workers_[i]->SetOsFamily(os_family_);
    workers_[i]->SetOldJig(choices_.old_jig);
    if (options_.power_settle) workers_[i]->SetPowerSettleTime(*options_.power_settle);
    if (relays_) {
      // No slot is busy yet: both latches get every relay off.
      dio_->thread().Post([this, n] {
        std::lock_guard<std::mutex> lock(shared().digital_output_lock);
        relays_->SwitchSupplyRelays(static_cast<std::uint32_t>(n), shared());
      });
    }
  }
}

// --- slots ---

ConsoleSession::Prepared ConsoleSession::PrepareSlot(int n, LoadResult* refusal) {
  // A worker whose job runs reads its settings and the shared record as it
  // goes: it is prepared again only once idle, and the record's options
  // only while no job runs (they are configuration controls, disabled
  // while configured, so nothing is lost).
  CTorvaneThread& worker = *workers_[static_cast<std::size_t>(n - 1)];
  if (worker.GetState() != CTorvaneThread::kStateIdle) return Prepared::kBusy;
  WorkerConfig config;
  config.ports.resize(kConsoleSlots);
  for (std::uint32_t i = 0; i < kConsoleSlots; ++i) config.ports[i].com_number = start_port_offset_ + i + 1;
  config.baud = baud_rate_;
  config.power_control = flow_.power_control();
  config.old_jig = choices_.old_jig;
  config.os_family = os_family_;
  config.console = options_.worker_sink != nullptr ? options_.worker_sink : sink_.get();
  if (records_) {
    config.recorder = records_->recorder();
    config.station_name = records_->station_name();
  }
  if (options_.power_settle) config.power_settle = *options_.power_settle;
  LoadResult result = PrepareWorker(worker, config, static_cast<std::uint32_t>(n - 1));
  // With "Power Control" the jobs of a round wait for its power-on sequence.
  worker.SetPowerOnHold(flow_.power_control());
  if (!result.ok()) {
    if (refusal != nullptr) *refusal = std::move(result);
    return Prepared::kRefused;
  }
  if (BusyWorkers() != 0) return Prepared::kYes;
  settings().different_only = host_.IsChecked(kIdDifferentOnly);
  settings().verify_mode = host_.IsChecked(kIdVerifyMode);
  settings().verify_after = host_.IsChecked(kIdVerifyAfter);
  return Prepared::kYes;
}

bool ConsoleSession::WorkerBusy(int n) const {
  return workers_[static_cast<std::size_t>(n - 1)]->GetState() != CTorvaneThread::kStateIdle;
}

ConsoleFlow::SlotMask ConsoleSession::BusyWorkers() const {
  ConsoleFlow::SlotMask busy = 0;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (WorkerBusy(n)) busy = static_cast<ConsoleFlow::SlotMask>(busy | (1u << (n - 1)));
  }
  return busy;
}

void ConsoleSession::OnGoButton(int n) {
  if (n < 1 || n > kConsoleSlots) return;
  // Two presses within half a second are one: a double click must not start
  // the job and stop it at once. (A job that has already ended may be
  // started again at once.)
  const std::int64_t now = Now();
  std::optional<std::int64_t>& last = slot(n).last_go_press;
  if (flow_.running(n) && last && now - *last < kGoDebounceMs) return;
  last = now;
  LoadResult refusal;
  const Prepared prepared = PrepareSlot(n, &refusal);
  Show(n, looks_.GoPressed(static_cast<std::size_t>(n - 1)));
  if (prepared == Prepared::kRefused) {
    ShowFailureText(n, refusal.operator_text);
    return;
  }
  ToggleSlot(n);
}

void ConsoleSession::OnDownloadAll() {
  TakeControlValues();
  ConsoleFlow::SlotMask refused = 0;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    LoadResult refusal;
    if (PrepareSlot(n, &refusal) == Prepared::kRefused) {
      refused = static_cast<ConsoleFlow::SlotMask>(refused | (1u << (n - 1)));
      if (flow_.port_used(n)) ShowFailureText(n, refusal.operator_text);
    }
    Show(n, looks_.Readied(static_cast<std::size_t>(n - 1)));
  }
  const ConsoleFlow::SlotMask started = flow_.DownloadAll(static_cast<ConsoleFlow::SlotMask>(BusyWorkers() | refused));
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if ((started & (1u << (n - 1))) != 0) StartSlot(n);
  }
}

void ConsoleSession::ToggleSlot(int n) {
  if (n < 1 || n > kConsoleSlots) return;
  TakeSlotAction(n, flow_.Go(n, WorkerBusy(n)));
}

void ConsoleSession::TakeSlotAction(int n, SlotAction action) {
  if (action == SlotAction::kStart) StartSlot(n);
  if (action == SlotAction::kStop) StopSlot(n);
}

bool ConsoleSession::StartSlot(int n) {
  PortSlot& s = slot(n);
  const std::uint32_t job = s.worker->Start();
  if (job == 0) {
    // Claimed since the flow looked: the slot stays as it was.
    flow_.StartNotTaken(n);
    RenderFlow();
    return false;
  }
  s.job = job;
  s.job_ended = false;
  s.log_text.clear();
  if (host_.CurrentLogTab() == n - 1) log_view_current_ = false;
  ShowReady(n);
  RenderFlow();
  AfterToggle();
  return true;
}

void ConsoleSession::StopSlot(int n) {
  slot(n).worker->RequestStop();
  RenderFlow();
  // The old console slept here for the worker to wind down; the window
  // waits on a timer instead, so it keeps taking the worker's log lines.
  host_.RunLater(kStopSettle, [this] { AfterToggle(); });
}

void ConsoleSession::AfterToggle() {
  if (!flow_.CountPowerOnToggle()) return;
  // The sequence takes some 13 s on the station line; timer 2 starts when
  // it has ended, as it did after the old console's blocking sequence.
  station_line_->PowerOnSequence([this] { host_.StartTimer(2, kPowerRoundTimer); },
                                 [this](const std::string& why) { host_.Message(why); });
}

void ConsoleSession::OnPortCheck(int n, bool checked) {
  if (n < 1 || n > kConsoleSlots) return;
  flow_.PortCheck(n, checked);
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  if (flow_.work_mode() == kAutoMode && checked) Show(n, looks_.PortInUse(static_cast<std::size_t>(n - 1)));
  RenderFlow();
}

void ConsoleSession::OnSelectAll() {
  flow_.SelectAll();
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  RenderFlow();
}

void ConsoleSession::ShowReady(int n) {
  PortSlot& s = slot(n);
  s.start_tick = Now();
  s.last_refresh_tick = *s.start_tick;
  const auto i = static_cast<std::size_t>(n - 1);
  host_.SetControlText(kSlotControlIds[i].clock, "00:00");
  model_.SetPort(i, s.worker->port_name(), s.worker->com_number());
  model_.SetVerifyMode(host_.IsChecked(kIdVerifyMode));
  // What the workers' jobs read: the record's option, not the box now.
  model_.SetVerifyAfter(settings().verify_after);
  model_.JobStarted(i, SlotStatus::Clock::now());
  nvm_phase_[i].reset();
  Show(n, looks_.JobStarted(i, model_.BarText(i)));
  PublishSlot(i);
}

void ConsoleSession::ShowResult(int n, JobEnd end) {
  const auto i = static_cast<std::size_t>(n - 1);
  // The job's one end: whatever else arrives for it changes nothing.
  slot(n).job_ended = true;
  Show(n, looks_.JobEnded(i, end, model_.BarText(i)));
  host_.SetControlText(kSlotControlIds[i].counts, model_.CountsText(i));
  ShowStreak(n);
  Show(n, looks_.NotReadBack(i, model_[i].passed_without_read_back()));
  PublishSlot(i);
  const ConsoleFlow::EndReport report = flow_.JobEnded(n, end);
  if (options_.job_ended) options_.job_ended(n, slot(n).job, end, report);
  RenderFlow();
  if (end == JobEnd::kSucceeded) RefreshClock(n, true);
  if (end == JobEnd::kFailed) RefreshClock(n, false);
  if (report.pulse_lamp) dio_->PulseLamp(n, report.passed);
  if (report.report_to_jig) station_line_->ReportToJig(n, report.passed);
}

void ConsoleSession::ShowStreak(int n) {
  const auto i = static_cast<std::size_t>(n - 1);
  const SlotStatus& status = model_[i];
  const bool raise = streak_alarm_->Reached(i, status.failure_streak);
  Show(n, looks_.Streak(i, raise, status.failure_streak));
  // The whole alarm, with the cause and what to do, goes to the slot's log.
  if (raise) AppendLog(n, StreakAlarmText(slot(n).worker->port_name(), status.failure_streak, status.streak_code));
}

void ConsoleSession::ShowFailureText(int n, const std::string& text) {
  Show(n, looks_.Failure(static_cast<std::size_t>(n - 1), text));
}

void ConsoleSession::RefreshClock(int n, bool always) {
  PortSlot& s = slot(n);
  // A slot that never ran has no time to show.
  if (!s.start_tick) return;
  const std::int64_t now = Now();
  if (!always && !ClockRefreshDue(now, s.last_refresh_tick)) return;
  s.last_refresh_tick = now;
  host_.SetControlText(kSlotControlIds[static_cast<std::size_t>(n - 1)].clock, ElapsedText(now - *s.start_tick));
}

void ConsoleSession::Show(int n, LookChange change) {
  const auto i = static_cast<std::size_t>(n - 1);
  if (change.bar) host_.SetBar(n, looks_.bar(i));
  if (change.label) host_.SetStatus(n, looks_.label(i));
}

// --- worker reports ---

// The slot that ran the job, whatever its COM number, while the job is the
// slot's latest and has not ended; 0 otherwise (another slot's numbering,
// an older job, a second end).
int ConsoleSession::SlotOf(JobRef job) const {
  if (job.slot_index >= kConsoleSlots) return 0;
  const PortSlot& s = slots_[job.slot_index];
  if (job.job == 0 || s.job != job.job || s.job_ended) return 0;
  return static_cast<int>(job.slot_index) + 1;
}

void ConsoleSession::Progress(JobRef job, std::uint32_t percent) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.Progress(i, percent, SlotStatus::Clock::now());
  Show(n, looks_.Progress(i, model_[i], model_.BarText(i)));
  RefreshClock(n, false);
  PublishSlot(i);
}

void ConsoleSession::StageStarted(JobRef job, JobStage stage) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.StageStarted(i, stage, SlotStatus::Clock::now());
  Show(n, looks_.StageStarted(i, model_[i].stage));
  RefreshClock(n, false);
  PublishSlot(i);
}

void ConsoleSession::WriteStepStarted(JobRef job) {
  if (SlotOf(job) == 0) return;
  model_.WriteStepStarted(job.slot_index, SlotStatus::Clock::now());
  PublishSlot(job.slot_index);
}

void ConsoleSession::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.NvmPhaseChanged(i, phase, SlotStatus::Clock::now());
  nvm_phase_[i] = phase;
  Show(n, looks_.NvmPhase(i, model_[i].stage));
  PublishSlot(i);
}

void ConsoleSession::JobSucceeded(JobRef job) {
  const int n = SlotOf(job);
  if (n == 0) return;
  model_.JobSucceeded(job.slot_index, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kSucceeded);
}

void ConsoleSession::JobStopped(JobRef job) {
  const int n = SlotOf(job);
  if (n == 0) return;
  model_.JobStopped(job.slot_index, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kCancelled);
}

void ConsoleSession::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                               const JobFailure& failure) {
  (void)com_number;  // the model words the text from the slot's own port
  const int n = SlotOf(job);
  if (n == 0) return;
  model_.JobFailed(job.slot_index, code, failure, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kFailed);
}

void ConsoleSession::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  (void)job;
  // Every waiting worker asks once; only the last request acts.
  if (flow_.CountPowerRequest(shared().waiting_count())) station_line_->PowerRequest(command, delay_ms);
}

void ConsoleSession::RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.RetryState(i, attempt, attempts, reason);
  if (!model_[i].running()) return;
  Show(n, looks_.Retry(i, attempt, attempts));
  if (attempt != 0) AppendLog(n, model_[i].retry);
  PublishSlot(i);
}

void ConsoleSession::SendLogLine(JobRef job, std::string_view text) {
  // A line is the slot's while its job is the latest; the end report comes
  // after the job's last line, so only an older job's line is dropped here.
  if (job.slot_index >= kConsoleSlots || slots_[job.slot_index].job != job.job) return;
  AppendLog(static_cast<int>(job.slot_index) + 1, text);
}

void ConsoleSession::AppendLog(int n, std::string_view text) {
  const auto i = static_cast<std::size_t>(n - 1);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PortSlot& s = slots_[i];
  s.log_text += line + "\r\n";
  if (host_.CurrentLogTab() != static_cast<int>(i)) return;
  if (!trace_debug_) {
    log_view_current_ = false;
    return;
  }
  if (log_view_current_) {
    host_.AppendLogLine(line);
  } else {
    ShowSlotLog(n);
  }
}

void ConsoleSession::JobOver(JobRef job) {
  // Follows the end report, which marked the job ended.
  if (job.slot_index >= kConsoleSlots || slots_[job.slot_index].job != job.job) return;
  model_.JobOver(job.slot_index);
  PublishSlot(job.slot_index);
}

// --- log view ---

void ConsoleSession::OnTabChanged(int index) {
  if (index >= 0) ShowSlotLog(index + 1);
}

void ConsoleSession::OnTraceDebug(bool checked) {
  trace_debug_ = checked;
  // Beyond the old console: switching it on shows the slot's log so far.
  if (checked) ShowSlotLog(host_.CurrentLogTab() + 1);
}

void ConsoleSession::ShowSlotLog(int n) {
  if (n < 1 || n > kConsoleSlots) return;
  std::string text = slot(n).log_text;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  host_.SetLogText(text);
  log_view_current_ = true;
}

// --- leaving ---

bool ConsoleSession::OnExitProg() {
  if (BusyWorkers() != 0 &&
      !host_.YesNo(" Now Be Downloading. If you wanna exit the Program, push the Button[YES], \n\n Or "
                   "Push the Button[NO]",
                   false)) {
    return false;
  }
  ShutDownWorkers();
  if (choices_.automation) {
    dio_->ClearAtExit();
    dio_->thread().WaitIdle();
  }
  host_.CloseWindow();
  return true;
}

bool ConsoleSession::ShutDownWorkers() {
  if (shut_down_) return false;
  shut_down_ = true;
  // Stopped where they stand, more gently than a thread kill: every job is
  // asked to stop, the sink lets go of workers waiting on a log line, and
  // each thread is joined.
  for (CTorvaneThread* worker : workers_) {
    if (worker != nullptr) worker->RequestStop();
  }
  sink_->Close();
  for (CTorvaneThread* worker : workers_) {
    if (worker != nullptr) worker->Shutdown();
  }
  station_line_->Stop();
  // The records of the last jobs go to the store (or the spool) now.
  records_.reset();
  return true;
}

// Before "Apply CFG" prepared it, a worker has no port: the slot's is the
// one the start port entry gives it.
std::string ConsoleSession::PublishedPort(std::size_t i) const {
  const CTorvaneThread* worker = slots_[i].worker;
  const bool prepared = worker != nullptr && (worker->com_number() != 0 || worker->port_name() != "COM0");
  return prepared ? worker->port_name() : Format("COM%u", static_cast<unsigned>(start_port_offset_ + i + 1));
}

void ConsoleSession::PublishAll() {
  std::vector<PublishedSlot> slots;
  for (std::size_t i = 0; i < kConsoleSlots; ++i) {
    slots.push_back(PublishedSlot{PublishedPort(i), model_[i], nvm_phase_[i]});
  }
  {
    std::lock_guard<std::mutex> lock(published_mutex_);
    published_.slot_states = std::move(slots);
  }
  PublishFacts();
}

void ConsoleSession::PublishFacts() {
  PublishedStation p;
  if (records_) p.station = records_->station_name();
  p.records = records_.get();
  if (flow_.platform_applied()) p.platform = settings().platform.platform_name;
  if (flow_.image_loaded()) p.image_crc = settings().firmware_crc;
  std::array<std::string, kConsoleSlots> ports;
  for (std::size_t i = 0; i < kConsoleSlots; ++i) ports[i] = PublishedPort(i);
  std::lock_guard<std::mutex> lock(published_mutex_);
  p.slot_states = std::move(published_.slot_states);
  for (std::size_t i = 0; i < p.slot_states.size(); ++i) p.slot_states[i].port = std::move(ports[i]);
  published_ = std::move(p);
}

void ConsoleSession::PublishSlot(std::size_t i) {
  PublishedSlot slot{PublishedPort(i), model_[i], nvm_phase_[i]};
  std::lock_guard<std::mutex> lock(published_mutex_);
  if (i < published_.slot_states.size()) published_.slot_states[i] = std::move(slot);
}

PublishedStation ConsoleSession::Published() const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  return published_;
}

void ConsoleSession::SaveFlashFileSelection() {
  if (flash_file_.empty() || !options_.remember_flash_file) return;
  host_.RememberFlashFile(flash_file_);
}

}  // namespace torvane::console
