#include "console_core/console_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "console_core/console_recipe.h"
#include "console_core/console_records.h"
#include "console_core/dio_station.h"
#include "console_core/posted_console_sink.h"
#include "console_core/station_line.h"
#include "image/firmware_file.h"
#include "image/result_code.h"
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

constexpr std::chrono::milliseconds kTimer1Lca{500};
constexpr std::chrono::milliseconds kTimer1Auto{1000};
constexpr std::chrono::milliseconds kTimer2{300000};
// The wait after a stop request before the power count goes on.
constexpr std::chrono::milliseconds kStopSettle{1000};
constexpr std::array<std::uint32_t, 4> kBaudRates = {115200, 230400, 460800, 921600};

std::string ModelMatchText(const ModelMatch& match) {
  if (match.fallback()) return "No model row matches: fallback regions, family 0";
  const std::string code = match.refinement.empty() ? "\"" + match.fragment + "\""
                                                    : "\"" + match.fragment + "\" + \"" + match.refinement + "\"";
  return Format("Model row %d (%s), family %d", static_cast<int>(match.row), code.c_str(), static_cast<int>(match.family));
}

// The folder part of `path` (either separator), or empty.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

StartupChoices ApplyModeSetting(const ModeSettingAnswer& answer, StartupChoices initial) {
  if (!answer.ok) return initial;
  if (answer.work_type == 0) initial.automation = false;
  if (answer.reserved_area == 1) initial.factory = false;
  if (answer.old_jig) initial.old_jig = true;
  return initial;
}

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
  if (automation_) {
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
  DownloadSettings& settings = this->settings();
  // 1. The platform buttons.
  host_.ShowControl(kIdApplyPf, true);
  host_.EnableControl(kIdApplyPf, true);
  host_.ShowControl(kIdChangePf, false);
  host_.EnableControl(kIdChangePf, false);
  host_.EnableControl(kIdOpen, false);

  // 2. The platforms of the definition file, in file order.
  settings.ResetToStartup(options_.program_dir);
  station_line_->Configure(settings.program_dir, options_.station_com);
  records_ = std::make_unique<ConsoleRecords>(settings.program_dir);
  if (!records_->error().empty()) host_.Message("Job records: " + records_->error());
  // A recipe that cannot be believed configures nothing: the console ends
  // before any job could start.
  recipe_ = std::make_unique<ConsoleRecipe>(options_.recipe, options_.trusted_keys, settings.program_dir);
  if (const std::string why = recipe_->Load(); !why.empty()) {
    host_.Message("recipe refused: " + why);
    return false;
  }
  // Without a recipe the window looks as it always has; the trace says so.
  host_.SetRecipeCaption(recipe_->Caption());
  Trace("%s\n", recipe_->Announcement().c_str());
  // The monitor serves from start-up on, Mode Setting's wait included.
  Publish();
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

  // 3. Operating-system family, defaults of the settings record.
#ifdef _WIN32
  os_family_ = 1;
#else
  os_family_ = kOsFamilyOther;
#endif
  settings.different_only = false;
  ShowReservedRegions();

  // 4. Mode Setting.
  const StartupChoices choices = ApplyModeSetting(host_.RunModeSetting(), StartupChoices{});
  automation_ = choices.automation;
  factory_ = choices.factory;
  old_jig_ = choices.old_jig;

  // 5. Board detection: without automation the PCI card is taken as there;
  // with it the card is searched, and no card means the ISA board.
  board_type_ = static_cast<int>(dio_->Detect(automation_));

  // The supply relays of the new-type jig, for the workers and step 7.
  if (!old_jig_) {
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

  // 6. Defaults of the combos, work mode, mode label.
  host_.SetComboIndex(kIdPwrModel, 0);
  host_.SetComboIndex(kIdStartPort, 4);
  host_.SetComboIndex(kIdBaudRate, 2);
  host_.CheckControl(kIdManMode, true);
  host_.ShowControl(kIdApplyArea, true);
  host_.ShowControl(kIdChangeArea, false);
  host_.SetModeLabel(LabelLook{factory_ ? "FACTORY MODE" : "SERVICE MODE", kModeLabelText,
                               factory_ ? kFactoryModeBackground : kServiceModeBackground});

  // 7. The slots and the station's workers, unprepared until "Apply CFG".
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
    SetBar(n, BarLook{});
    SetStatus(n, LabelLook{});
    host_.SetControlText(kSlotControlIds[i].counts, model_.CountsText(i));
    workers_[i]->SetOsFamily(os_family_);
    workers_[i]->SetOldJig(old_jig_);
    if (options_.power_settle) workers_[i]->SetPowerSettleTime(*options_.power_settle);
    if (relays_) {
      // No slot is busy yet: both latches get every relay off.
      dio_->thread().Post([this, n] {
        std::lock_guard<std::mutex> lock(shared().digital_output_lock);
        relays_->SwitchSupplyRelays(static_cast<std::uint32_t>(n), shared());
      });
    }
  }

  // 8 and 9: nothing to start before "Apply CFG" (RenderFlow); the lamps go dark.
  if (automation_) dio_->ClearAtStartup();
  RenderFlow();
  return true;
}

// --- configuration ---

void ConsoleSession::ShowReservedRegions() {
  const ReservedRegions& reserved = settings().reserved;
  std::vector<MemRegion> regions(reserved.list.begin(), reserved.list.begin() + reserved.count);
  std::sort(regions.begin(), regions.end(), [](const MemRegion& a, const MemRegion& b) { return a.start < b.start; });
  std::vector<std::string> lines;
  for (const MemRegion& r : regions) {
    lines.push_back(Format("%x - %x", static_cast<unsigned>(r.start), static_cast<unsigned>(r.end)));
  }
  host_.SetListLines(kIdAreaList, lines);
}

void ConsoleSession::OnSelectPlatform(int index) {
  if (index < 0 || index >= static_cast<int>(platform_names_.size())) return;
  flow_.SelectPlatform();
  const std::string& name = platform_names_[static_cast<std::size_t>(index)];
  settings().platform.platform_name = name;
  const ModelMatch match = model_table_->Select(settings(), name, !factory_);
  // A name no row knows still downloads, with regions that may not protect
  // this handset: the operator must see which row decided them.
  host_.SetModelMatch(ModelMatchText(match), match.fallback());
  ShowReservedRegions();
}

void ConsoleSession::OnApplyPf() {
  if (host_.ComboIndex(kIdHwPlatform) < 0) {
    host_.Message("FLASH ERROR BAD PLATFORM");
    return;
  }
  const LoadResult result = ApplyPlatform(settings());
  // Whatever the outcome, the image buffer was laid out anew and is empty.
  flow_.ApplyPf(result.ok());
  flash_file_.clear();
  recipe_->ImageOpened(settings(), {});
  RenderFlow();
  for (const std::string& warning : result.warnings) host_.Message(warning);
  if (!result.ok()) {
    const bool loader_read = result.cause.find("FILE don't exist") != std::string::npos;
    host_.Message(loader_read ? result.cause : result.operator_text + "\n\n" + result.cause);
  }
}

void ConsoleSession::OnChangePf() {
  flow_.ChangePf();
  RenderFlow();
}

void ConsoleSession::OnOpen() {
  std::string start = flash_folder_.empty() ? options_.image_dir : flash_folder_;
  if (start.empty()) start = FolderOf(host_.RememberedFlashFile());
  if (start.empty()) start = options_.program_dir;
  const ChosenFile file = host_.ChooseFlashFile(start);
  if (file.empty()) {
    // The image loaded before goes with the flag: the edit, the flag and the
    // settings record say the same.
    settings().ForgetFirmware();
    recipe_->ImageOpened(settings(), {});
    flow_.Open(OpenOutcome::kCancelled);
    flash_file_.clear();
    RenderFlow();
    return;
  }
  flash_folder_ = FolderOf(file.display);
  FirmwareFileOptions file_options;
  if (ImageFormatOf(file.native, false) == ImageFormat::kBinary) {
    // A binary file says nothing of where it goes: the operator does.
    const ImageBuffer& fw = settings().firmware_image;
    const std::string first =
        fw.window_count > 0 ? Format("0x%08x", static_cast<unsigned>(fw.windows[0].start)) : "0x00000000";
    std::string base = host_.AskText("Address of the binary file's first byte:", first);
    if (base.empty()) return;
    base.erase(0, base.find_first_not_of(" \t"));
    base.erase(base.find_last_not_of(" \t") + 1);
    char* end = nullptr;
    const unsigned long long value = base.empty() ? 0 : std::strtoull(base.c_str(), &end, 0);
    if (base.empty() || end == nullptr || *end != '\0' || base[0] == '-' || value > 0xFFFFFFFFull) {
      host_.Message("Not an address: " + base);
      return;
    }
    file_options.base = static_cast<std::uint32_t>(value);
  }
  const LoadResult result = OpenImage(settings(), file.native, file_options);
  const bool ready = result.ok() && settings().FirmwareReady();
  flow_.Open(ready ? OpenOutcome::kLoaded : OpenOutcome::kFailed);
  // The edit names only an image that is loaded: after a refused file the
  // buffer holds a part of it, not the file opened before.
  flash_file_ = ready ? file.display : std::string();
  recipe_->ImageOpened(settings(), ready ? file.native : std::string());
  RenderFlow();
  if (!ready) {
    const std::string text = result.ok() ? ResultOperatorText(ERR_WRONG_FILE_LOAD, 0) : result.operator_text;
    if (!open_refusal_shown_) bars_before_refusal_ = bars_;
    open_refusal_shown_ = true;
    for (int n = 1; n <= kConsoleSlots; ++n) ShowFailureText(n, text);
    return;
  }
  // The refusal of the file before was the image's, not any job's: a good
  // file takes it off the bars (a slot that ran keeps its own result).
  if (open_refusal_shown_) {
    open_refusal_shown_ = false;
    for (int n = 1; n <= kConsoleSlots; ++n) SetBar(n, bars_before_refusal_[static_cast<std::size_t>(n - 1)]);
  }
}

void ConsoleSession::OnApplyArea() {
  flow_.ApplyArea();
  RenderFlow();
}

void ConsoleSession::OnChangeArea() {
  flow_.ChangeArea();
  RenderFlow();
}

void ConsoleSession::TakeControlValues() {
  pause_ = host_.IsChecked(kIdSoundPause);
  user_data_erase_ = host_.IsChecked(kIdUserDataErase);
  trace_debug_ = host_.IsChecked(kIdTraceDebug);
}

void ConsoleSession::OnApplyCfg() {
  TakeControlValues();
  power_model_ = static_cast<std::uint32_t>(host_.ComboIndex(kIdPwrModel) + 1);
  station_line_->SetSupplyModel(power_model_);
  const int baud_index = host_.ComboIndex(kIdBaudRate);
  baud_rate_ = baud_index >= 0 && baud_index < static_cast<int>(kBaudRates.size())
                   ? kBaudRates[static_cast<std::size_t>(baud_index)]
                   : kBaudRates[0];
  start_port_offset_ = static_cast<std::uint32_t>(std::max(0, host_.ComboIndex(kIdStartPort)));
  settings().erase_unused = user_data_erase_;
  settings().log_enabled = host_.IsChecked(kIdSaveLog);
  // The recipe is checked before any worker is prepared: a refused
  // configuration starts nothing.
  RecipeSettings job;
  job.verify_after = host_.IsChecked(kIdVerifyAfter);
  job.different_only = host_.IsChecked(kIdDifferentOnly);
  job.erase_unused = user_data_erase_;
  job.power_control = flow_.power_control();
  job.baud = baud_rate_;
  if (const std::string why = recipe_->CheckConfiguration(settings(), job); !why.empty()) {
    host_.Message("recipe refused: " + why);
    return;
  }
  if (!user_data_erase_ && !host_.OkCancel("Erase Unused Memory Option is Disable!!")) return;
  LoadResult refusal;
  bool prepared = true;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (PrepareSlot(n, &refusal) == Prepared::kRefused) prepared = false;
  }
  if (!prepared) {
    host_.Message(refusal.operator_text + "\n\n" + refusal.cause);
    return;
  }
  // The ISA board needs direct port access, which the old console knew the
  // NT family refuses; here the question is asked of the system itself.
  const bool lca_available = board_type_ != 0 || dio_->IsaReachable();
  flow_.ApplyCfg(true, lca_available);
  RenderFlow();
  if (!lca_available) host_.Message(" The ISA DIO Board don't work in The OS. Window 2000 Type! ");
}

void ConsoleSession::OnChangeCfg() {
  if (!flow_.ChangeCfg(BusyWorkers() != 0)) return;
  if (flow_.power_control()) host_.StopTimer(2);
  RenderFlow();
}

void ConsoleSession::RenderFlow() {
  const ConsoleFlow& f = flow_;
  host_.ShowControl(kIdApplyPf, f.apply_pf_shown());
  host_.EnableControl(kIdApplyPf, f.apply_pf_enabled());
  host_.ShowControl(kIdChangePf, f.change_pf_shown());
  host_.EnableControl(kIdChangePf, f.change_pf_enabled());
  host_.EnableControl(kIdHwPlatform, f.platform_choice_enabled());
  host_.EnableControl(kIdOpen, f.open_enabled());
  host_.SetControlText(kIdFlashFile, flash_file_);
  host_.EnableControl(kIdAreaList, f.area_list_enabled());
  host_.ShowControl(kIdApplyArea, f.apply_area_shown());
  host_.EnableControl(kIdApplyArea, f.area_buttons_enabled());
  host_.ShowControl(kIdChangeArea, f.change_area_shown());
  host_.EnableControl(kIdChangeArea, f.area_buttons_enabled());
  host_.ShowControl(kIdApplyCfg, f.apply_cfg_shown());
  host_.EnableControl(kIdApplyCfg, f.apply_cfg_enabled());
  host_.ShowControl(kIdChangeCfg, f.change_cfg_shown());
  host_.EnableControl(kIdChangeCfg, f.change_cfg_enabled());
  for (int id : {kIdStartPort, kIdPwrModel, kIdBaudRate, kIdUserDataErase, kIdDifferentOnly, kIdVerifyMode,
                 kIdSaveLog, kIdVerifyAfter}) {
    host_.EnableControl(id, f.options_enabled());
  }
  host_.CheckControl(kIdPowerControl, f.power_control());
  host_.EnableControl(kIdPowerControl, f.power_control_enabled());
  host_.EnableControl(kIdDownloadAll, f.download_all_enabled());
  host_.EnableControl(kIdLcaMode, f.lca_mode_enabled());
  const int mode_buttons[] = {kIdLcaMode, kIdManMode, kIdAutoMode};
  for (int mode = 0; mode < 3; ++mode) host_.CheckControl(mode_buttons[mode], mode == f.work_mode());
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    host_.CheckControl(ids.port_check, f.port_used(n));
    host_.EnableControl(ids.port_check, f.port_box_enabled(n));
    host_.SetControlText(ids.go_button, f.go_caption(n));
    host_.EnableControl(ids.go_button, f.go_enabled(n));
  }
  // What the platform, the image and the slots are now, for the monitor.
  Publish();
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
  config.old_jig = old_jig_;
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
  LabelLook look = status_[static_cast<std::size_t>(n - 1)];
  look.text = "DOWNLOADER READY";
  look.background = kReadyBackground;
  SetStatus(n, look);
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
    LabelLook look = status_[static_cast<std::size_t>(n - 1)];
    look.background = kReadyBackground;
    SetStatus(n, look);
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
  station_line_->PowerOnSequence([this] { host_.StartTimer(2, kTimer2); },
                                 [this](const std::string& why) { host_.Message(why); });
}

void ConsoleSession::OnPortCheck(int n, bool checked) {
  if (n < 1 || n > kConsoleSlots) return;
  flow_.PortCheck(n, checked);
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  if (flow_.work_mode() == kAutoMode && checked) SetStatus(n, LabelLook{"PORT USE !!!", kPortUseText, kPortUseBackground});
  RenderFlow();
}

void ConsoleSession::OnSelectAll() {
  flow_.SelectAll();
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  RenderFlow();
}

void ConsoleSession::RewriteOutputMask() {
  output_mask_ = flow_.port_used_mask();
  dio_->WriteInUseMask(true, output_mask_);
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
  label_before_retry_[i].reset();
  // The streak alarm and "NOT READ BACK" speak of the jobs before: their
  // colours end as the next one starts (the streak's count stays beside the
  // slot).
  if (streak_shown_[i] || not_read_back_shown_[i]) {
    LabelLook look = status_[i];
    if (not_read_back_shown_[i]) look.text = "DOWNLOADER READY";
    streak_shown_[i] = false;
    not_read_back_shown_[i] = false;
    look.text_colour = kStatusText;
    look.background = kReadyBackground;
    SetStatus(n, look);
  }
  Publish();
  SetBar(n, BarLook{true, model_.BarText(i), kBarReady, 0});
}

void ConsoleSession::ShowResult(int n, JobEnd end) {
  const auto i = static_cast<std::size_t>(n - 1);
  // The job's one end: whatever else arrives for it changes nothing.
  slot(n).job_ended = true;
  Rgb colour = kBarFailure;
  if (end == JobEnd::kSucceeded) colour = kBarSuccess;
  if (end == JobEnd::kCancelled) colour = kBarCancelled;
  SetBar(n, BarLook{true, model_.BarText(i), colour, 100});
  host_.SetControlText(kSlotControlIds[i].counts, model_.CountsText(i));
  ShowStreak(n);
  // The bar keeps "DOWNLOAD OK"; the label beside it says that nobody
  // compared the flash with the image.
  if (model_[i].passed_without_read_back()) {
    not_read_back_shown_[i] = true;
    SetStatus(n, LabelLook{torvane::kNotReadBackText, kNotReadBackTextColour, kNotReadBackBackground});
  }
  Publish();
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
  if (streak_alarm_->Reached(i, status.failure_streak)) {
    streak_shown_[i] = true;
    SetStatus(n, LabelLook{Format("%u FAILURES IN A ROW", static_cast<unsigned>(status.failure_streak)), kStreakText,
                           kStreakBackground});
    // The whole alarm, with the cause and what to do, goes to the slot's log.
    AppendLog(n, StreakAlarmText(slot(n).worker->port_name(), status.failure_streak, status.streak_code));
    return;
  }
  // A pass ends the streak; the label keeps its text and loses the alarm's colours.
  if (streak_shown_[i] && status.failure_streak == 0) {
    streak_shown_[i] = false;
    LabelLook look = status_[i];
    look.text_colour = kStatusText;
    look.background = kReadyBackground;
    SetStatus(n, look);
  }
}

void ConsoleSession::ShowFailureText(int n, const std::string& text) {
  SetBar(n, BarLook{true, text, kBarFailure, 100});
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

void ConsoleSession::SetBar(int n, BarLook look) {
  bars_[static_cast<std::size_t>(n - 1)] = look;
  host_.SetBar(n, look);
}

void ConsoleSession::SetStatus(int n, LabelLook look) {
  status_[static_cast<std::size_t>(n - 1)] = look;
  host_.SetStatus(n, look);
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
  // Before the write step the loaders go up: their progress is not the
  // job's, and a bar never shows more than the job has done.
  const SlotStatus& status = model_[i];
  if (!status.finished && status.measured()) {
    BarLook look = bars_[i];
    look.pos = static_cast<int>(status.bar_percent);
    look.text = model_.BarText(i);
    SetBar(n, look);
  }
  RefreshClock(n, false);
  Publish();
}

void ConsoleSession::StageStarted(JobRef job, JobStage stage) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.StageStarted(i, stage, SlotStatus::Clock::now());
  label_before_retry_[i].reset();
  LabelLook look = status_[i];
  look.text = model_[i].stage;
  SetStatus(n, look);
  RefreshClock(n, false);
  Publish();
}

void ConsoleSession::WriteStepStarted(JobRef job) {
  if (SlotOf(job) == 0) return;
  model_.WriteStepStarted(job.slot_index, SlotStatus::Clock::now());
  Publish();
}

void ConsoleSession::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  const int n = SlotOf(job);
  if (n == 0) return;
  const std::size_t i = job.slot_index;
  model_.NvmPhaseChanged(i, phase, SlotStatus::Clock::now());
  nvm_phase_[i] = phase;
  label_before_retry_[i].reset();
  LabelLook look = status_[i];
  look.text = model_[i].stage;
  look.background = kNvmBackground;
  SetStatus(n, look);
  Publish();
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
  LabelLook look = status_[i];
  if (attempt == 0) {
    if (!label_before_retry_[i]) return;
    look.text = *std::exchange(label_before_retry_[i], std::nullopt);
  } else {
    if (!label_before_retry_[i]) label_before_retry_[i] = look.text;
    look.text = Format(" RETRY %u/%u ", static_cast<unsigned>(attempt), static_cast<unsigned>(attempts));
  }
  SetStatus(n, look);
  if (attempt != 0) AppendLog(n, model_[i].retry);
  Publish();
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
  Publish();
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

// --- options and modes ---

void ConsoleSession::OnUserDataErase(bool checked) {
  TakeControlValues();
  if (checked) return;
  const bool yes = host_.YesNo(
      "CAUTION : If you eliminate this check,\nthe downloaded phone may cause malfunction\nbecause "
      "Phonebook and SMS and E-mail and other data will still remain. \nWould you like disable "
      "this function?",
      true);
  if (!yes) {
    host_.CheckControl(kIdUserDataErase, true);
    user_data_erase_ = true;
  }
}

void ConsoleSession::OnPowerControl() {
  flow_.TogglePowerControl();
  RenderFlow();
}

void ConsoleSession::OnSoundPause(bool checked) {
  TakeControlValues();
  if (checked) {
    host_.SetControlText(kIdSoundPause, "SOUND OFF && PAUSE");
    station_line_->BuzzerOff();
  } else {
    host_.SetControlText(kIdSoundPause, "SOUND ON && PAUSE");
  }
}

void ConsoleSession::OnLcaMode() {
  if (!flow_.SetWorkMode(kLcaMode)) {
    RenderFlow();
    return;
  }
  RenderFlow();
  RewriteOutputMask();
  host_.StartTimer(1, kTimer1Lca);
}

void ConsoleSession::OnManMode() {
  flow_.SetWorkMode(kManMode);
  RenderFlow();
  if (board_type_ == 0 && dio_->IsaReachable()) {
    output_mask_ = 0;
    dio_->WriteInUseMask(false, 0);
  }
  host_.StopTimer(1);
}

void ConsoleSession::OnAutoMode() {
  flow_.SetWorkMode(kAutoMode);
  RenderFlow();
  station_line_->OpenForJig();
  host_.StartTimer(1, kTimer1Auto);
}

void ConsoleSession::OnTimer() {
  if (!flow_.polls_active()) return;
  if (flow_.work_mode() == kLcaMode) {
    dio_->InputPass([this](std::uint8_t rising, std::uint8_t falling) { OnInputEdges(rising, falling); });
    return;
  }
  JigSlotView view;
  for (int i = 0; i < kConsoleSlots; ++i) {
    view.in_use[i] = flow_.port_used(i + 1);
    view.running[i] = flow_.running(i + 1);
  }
  view.paused = pause_;
  // The jig's "ST" is decided here, when it arrives, under the mode, pause
  // and configuration of that moment; the line's thread says "OK" only for
  // a start taken here.
  station_line_->PollJigStep(view, [this](int k) { return DecideJigStart(k); });
}

JigLink::StartDecision ConsoleSession::DecideJigStart(int k) {
  if (k < 1 || k > kConsoleSlots) return {false, "no such position"};
  std::string why;
  if (flow_.JigStart(k, WorkerBusy(k), pause_, &why) == SlotAction::kStart) {
    if (StartSlot(k)) return {true, {}};
    why = "the slot's worker is still busy";
  }
  AppendLog(k, Format("Jig ST%02d not taken: %s", k, why.c_str()));
  return {false, why};
}

void ConsoleSession::OnInputEdges(std::uint8_t rising, std::uint8_t falling) {
  // A seated handset starts its idle position (or stops it when running);
  // one taken out during its job cancels it.
  const ConsoleFlow::EdgeActions actions = flow_.InputEdges(rising, falling, BusyWorkers());
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if ((actions.start & (1u << (n - 1))) != 0) StartSlot(n);
    if ((actions.stop & (1u << (n - 1))) != 0) StopSlot(n);
  }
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
  if (automation_) {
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

void ConsoleSession::Publish() {
  PublishedStation p;
  if (records_) p.station = records_->station_name();
  p.records = records_.get();
  if (flow_.platform_applied()) p.platform = settings().platform.platform_name;
  if (flow_.image_loaded()) p.image_crc = settings().firmware_crc;
  for (std::size_t i = 0; i < kConsoleSlots; ++i) {
    // Before "Apply CFG" prepared it, a worker has no port: the slot's is the
    // one the start port entry gives it.
    const CTorvaneThread* worker = slots_[i].worker;
    const bool prepared = worker != nullptr && (worker->com_number() != 0 || worker->port_name() != "COM0");
    std::string port = prepared ? worker->port_name() : Format("COM%u", static_cast<unsigned>(start_port_offset_ + i + 1));
    p.slot_states.push_back(PublishedSlot{std::move(port), model_[i], nvm_phase_[i]});
  }
  std::lock_guard<std::mutex> lock(published_mutex_);
  published_ = std::move(p);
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
