#include "console/torvane_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QVBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QOperatingSystemVersion>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTimer>

#include <chrono>

#include "console/CLabel/label.h"
#include "console/console_prompt.h"
#include "console/mode_setting_dialog.h"
#include "console/station_line.h"
#include "console/text_progress_ctrl.h"
#include "image/result_code.h"
#include "job/download_job_step.h"
#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "loader/download_settings.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "service/handset_service.h"
#include "console/console_records.h"
#include "console/dio_station.h"
#include "station/bench_supply.h"
#include "station/parallel_port.h"
#include "station/parallel_port_relays.h"
#include "station/port_io.h"
#include "station/tamarin_card.h"
#include "station/jig_link.h"

namespace torvane::console {

namespace {

const QColor kReadyBackground(0, 64, 128);
const QColor kStatusText(128, 255, 255);
const QColor kNvmBackground(0, 0, 200);
const QColor kPortUseBackground(64, 255, 0);
const QColor kBarIdle(0, 0, 128);
const QColor kBarReady(0, 64, 128);
const QColor kBarSuccess(0, 255, 0);
const QColor kBarCancelled(0, 100, 0);
const QColor kBarFailure(255, 0, 0);
const QColor kServiceModeBackground(200, 20, 20);
const QColor kFactoryModeBackground(50, 190, 50);

constexpr int kTimer1LcaMs = 500;
constexpr int kTimer1AutoMs = 1000;
constexpr int kTimer2Ms = 300000;
// The GO toggle's pause after a stop request before the power count.
constexpr int kStopSettleMs = 1000;

constexpr std::array<std::uint32_t, 4> kBaudRates = {115200, 230400, 460800, 921600};

const char* const kWindowTitle = "Dazav Evarovid - Calder(Brennick 3.6.0.12) Ver 1.63 NOV 11, 2005";
const char* const kProfileSection = "WinTorvane_GPRS";
const char* const kProfileKey = "SREPath";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CTorvaneDlg::CTorvaneDlg(Options options, QWidget* parent)
    : ScrollDialog(parent), options_(std::move(options)), settings_(std::make_unique<DownloadSettings>()) {
  if (options_.prompt == nullptr) own_prompt_ = std::make_unique<QtConsolePrompt>(this);
  sink_ = std::make_unique<QtConsoleSink>(*this, this);
  prompt().SetSink(sink_.get());
  station_line_ = std::make_unique<StationLine>(this, shared_, prompt());
  nvm_reset_ = std::make_unique<ServiceNvmReset>();
  if (options_.nvm_finish_wait) nvm_reset_->SetFinishWait(*options_.nvm_finish_wait);
  PciDioCard* card = options_.card;
  if (card == nullptr) {
    own_card_ = OpenCardLibrary(prompt());
    card = own_card_.get();
  }
  PortIo* ports = options_.ports;
  if (ports == nullptr) {
    own_ports_ = OpenSystemPortIo();
    ports = own_ports_.get();
  }
  dio_ = std::make_unique<DioStation>(this, *card, ports);
  CreateControls();
  connect(&timer1_, &QTimer::timeout, this, &CTorvaneDlg::OnTimer);
  connect(&timer2_, &QTimer::timeout, this, &CTorvaneDlg::OnTimer);
}

CTorvaneDlg::~CTorvaneDlg() {
  ShutDownWorkers();
  SaveFlashFileSelection();
  if (power_control_) timer2_.stop();
  timer1_.stop();
  station_line_->Stop();
  if (automation_) {
    dio_->EndPci();
    dio_->thread().WaitIdle();
  }
  dio_->Stop();
}

ConsolePrompt& CTorvaneDlg::prompt() { return options_.prompt != nullptr ? *options_.prompt : *own_prompt_; }

std::int64_t CTorvaneDlg::Now() const {
  if (options_.now_ms) return options_.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CLabel* CTorvaneDlg::status_label(int n) const { return status_[n - 1]; }
QString CTorvaneDlg::session_counts(int n) const { return counts_[n - 1]->text(); }
CTextProgressCtrl* CTorvaneDlg::progress(int n) const { return progress_[n - 1]; }
QLabel* CTorvaneDlg::clock(int n) const { return clocks_[n - 1]; }

bool CTorvaneDlg::Startup() {
  // 1. Title and the platform buttons.
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  apply_pf_->show();
  apply_pf_->setEnabled(true);
  change_pf_->hide();
  change_pf_->setEnabled(false);
  open_->setEnabled(false);

  // 2. The platforms of the definition file, in file order.
  settings_->ResetToStartup(options_.program_dir);
  station_line_->Configure(settings_->program_dir, options_.station_com);
  records_ = std::make_unique<ConsoleRecords>(settings_->program_dir);
  const ProfileFile definitions = ProfileFile::Load(settings_->definition_file_path);
  platform_names_ = definitions.SectionNames();
  for (const std::string& name : platform_names_) hw_platform_->addItem(Q(name));
  hw_platform_->setCurrentIndex(-1);
  std::string table_error;
  model_table_ = HandsetModelTable::Load(settings_->program_dir, &table_error);
  if (!definitions.loaded() || !model_table_) {
    const std::string what = !definitions.loaded()
                                 ? "cannot read the platform definition file " + settings_->definition_file_path
                                 : table_error;
    prompt().Message(Q(what));
    return false;
  }

  // 3. Operating-system family, defaults of the settings record.
  os_family_ = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows ? 1 : kOsFamilyOther;
  settings_->different_only = false;
  ShowReservedRegions();

  // 4. Mode Setting.
  ModeSettingDialog mode_dialog(this);
  const int answer = options_.run_mode_dialog ? options_.run_mode_dialog(mode_dialog) : mode_dialog.exec();
  const StartupChoices choices = ApplyModeSetting(answer, mode_dialog, StartupChoices{});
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
  }

  // 6. Defaults of the combos, work mode, mode label.
  pwr_model_->setCurrentIndex(0);
  start_port_->setCurrentIndex(4);
  baud_->setCurrentIndex(2);
  man_mode_->setChecked(true);
  work_mode_ = kManMode;
  apply_area_->show();
  change_area_->hide();
  mode_label_->SetText(factory_ ? QStringLiteral("FACTORY MODE") : QStringLiteral("SERVICE MODE"));
  mode_label_->SetBkColor(factory_ ? kFactoryModeBackground : kServiceModeBackground);
  mode_label_->update();

  // 7. The slots and their workers.
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const int i = n - 1;
    log_tabs_->addTab(QStringLiteral("PORT %1").arg(n));
    job_steps_[i] = std::make_unique<DownloadJobStep>();
    WorkerServices services;
    services.shared = &shared_;
    services.settings = settings_.get();
    services.job_step = job_steps_[i].get();
    services.nvm_reset = nvm_reset_.get();
    services.prompt = &prompt();
    services.relays = relays_.get();
    workers_[i] = std::make_unique<CTorvaneThread>(services);
    workers_[i]->CreateThread();
    slots_[i].worker = workers_[i].get();
    port_checks_[i]->setChecked(false);
    CTextProgressCtrl* bar = progress_[i];
    bar->SetRange(0, 100);
    bar->SetShowText(false);
    bar->SetBgColour(palette().color(QPalette::Button));
    bar->SetTextBkColour(QColor(255, 255, 255));
    bar->SetBarColour(kBarIdle);
    bar->SetTextColour(kBarIdle);
    go_buttons_[i]->setEnabled(false);
    CLabel* label = status_[i];
    label->SetFontBold(true);
    label->SetFontSize(13);
    label->SetTextColor(kStatusText);
    label->SetBkColor(kReadyBackground);
    workers_[i]->SetOsFamily(os_family_);
    workers_[i]->SetOldJig(old_jig_);
    if (options_.power_settle) workers_[i]->SetPowerSettleTime(*options_.power_settle);
    if (relays_) {
      // No slot is busy yet: both latches get every relay off.
      dio_->thread().Post([this, n] {
        std::lock_guard<std::mutex> lock(shared_.digital_output_lock);
        relays_->SwitchSupplyRelays(static_cast<std::uint32_t>(n), shared_);
      });
    }
  }

  // 8. Nothing to start before "Apply CFG".
  download_all_->setEnabled(false);
  change_cfg_->setEnabled(false);
  change_cfg_->hide();
  apply_cfg_->setEnabled(false);
  lca_mode_->setEnabled(false);

  // 9. The lamps go dark.
  if (automation_) dio_->ClearAtStartup();

  // 10.
  jig_cursor_ = 0;

  // Controls to handlers.
  connect(hw_platform_, qOverload<int>(&QComboBox::activated), this, &CTorvaneDlg::SelectPlatform);
  connect(apply_pf_, &QPushButton::clicked, this, &CTorvaneDlg::OnApplyPf);
  connect(change_pf_, &QPushButton::clicked, this, &CTorvaneDlg::OnChangePf);
  connect(open_, &QPushButton::clicked, this, &CTorvaneDlg::OnOpen);
  connect(apply_area_, &QPushButton::clicked, this, &CTorvaneDlg::OnApplyArea);
  connect(change_area_, &QPushButton::clicked, this, &CTorvaneDlg::OnChangeArea);
  connect(apply_cfg_, &QPushButton::clicked, this, &CTorvaneDlg::OnApplyCfg);
  connect(change_cfg_, &QPushButton::clicked, this, &CTorvaneDlg::OnChangeCfg);
  connect(select_all_, &QPushButton::clicked, this, &CTorvaneDlg::OnSelectAll);
  connect(download_all_, &QPushButton::clicked, this, &CTorvaneDlg::OnDownloadAll);
  connect(exit_prog_, &QPushButton::clicked, this, &CTorvaneDlg::OnExitProg);
  connect(user_data_erase_box_, &QCheckBox::clicked, this, &CTorvaneDlg::OnUserDataErase);
  connect(power_control_box_, &QCheckBox::clicked, this, &CTorvaneDlg::OnPowerControl);
  connect(trace_debug_box_, &QCheckBox::clicked, this, [this](bool on) {
    trace_debug_ = on;
    // Beyond the old console: switching it on shows the slot's log so far.
    if (on) ShowSlotLog(log_tabs_->currentIndex() + 1);
  });
  connect(sound_pause_, &QPushButton::clicked, this, &CTorvaneDlg::OnSoundPause);
  connect(lca_mode_, &QPushButton::clicked, this, &CTorvaneDlg::OnLcaMode);
  connect(man_mode_, &QPushButton::clicked, this, &CTorvaneDlg::OnManMode);
  connect(auto_mode_, &QPushButton::clicked, this, &CTorvaneDlg::OnAutoMode);
  connect(log_tabs_, &QTabBar::currentChanged, this, &CTorvaneDlg::OnTabChanged);
  for (int n = 1; n <= kConsoleSlots; ++n) {
    connect(go_buttons_[n - 1], &QPushButton::clicked, this, [this, n] { OnGoButton(n); });
    connect(port_checks_[n - 1], &QCheckBox::clicked, this, [this, n](bool on) { OnPortCheck(n, on); });
  }

  InitScrollDialog();
  return true;
}

// --- configuration ---

void CTorvaneDlg::ShowReservedRegions() {
  area_list_->clear();
  const ReservedRegions& reserved = settings_->reserved;
  std::vector<MemRegion> regions(reserved.list.begin(), reserved.list.begin() + reserved.count);
  std::sort(regions.begin(), regions.end(), [](const MemRegion& a, const MemRegion& b) { return a.start < b.start; });
  for (const MemRegion& r : regions) {
    area_list_->addItem(QString::asprintf("%x - %x", static_cast<unsigned>(r.start), static_cast<unsigned>(r.end)));
  }
}

void CTorvaneDlg::SelectPlatform(int index) {
  if (index < 0 || index >= static_cast<int>(platform_names_.size())) return;
  const std::string& name = platform_names_[static_cast<std::size_t>(index)];
  settings_->platform.platform_name = name;
  model_table_->Select(*settings_, name, !factory_);
  ShowReservedRegions();
}

void CTorvaneDlg::OnApplyPf() {
  if (hw_platform_->currentIndex() < 0) {
    prompt().Message(QStringLiteral("FLASH ERROR BAD PLATFORM"));
    return;
  }
  const LoadResult result = ApplyPlatform(*settings_);
  for (const std::string& warning : result.warnings) prompt().Message(Q(warning));
  if (!result.ok()) {
    platform_applied_ = false;
    const bool loader_read = result.cause.find("FILE don't exist") != std::string::npos;
    prompt().Message(loader_read ? Q(result.cause) : Q(result.operator_text) + "\n\n" + Q(result.cause));
    return;
  }
  platform_applied_ = true;
  apply_pf_->hide();
  apply_pf_->setEnabled(false);
  change_pf_->show();
  change_pf_->setEnabled(true);
  hw_platform_->setEnabled(false);
  open_->setEnabled(true);
  EnableApplyCfgWhenReady();
}

void CTorvaneDlg::OnChangePf() {
  apply_pf_->show();
  apply_pf_->setEnabled(true);
  change_pf_->hide();
  change_pf_->setEnabled(false);
  hw_platform_->setEnabled(true);
  platform_applied_ = false;
  apply_cfg_->setEnabled(false);
}

void CTorvaneDlg::OnOpen() {
  QString start = flash_file_.isEmpty() ? options_.image_dir : QFileInfo(flash_file_).absolutePath();
  if (start.isEmpty()) {
    QSettings profile;
    const QString remembered = profile.value(QStringLiteral("%1/%2").arg(kProfileSection, kProfileKey)).toString();
    if (!remembered.isEmpty()) start = QFileInfo(remembered).absolutePath();
  }
  if (start.isEmpty()) start = QFile::decodeName(options_.program_dir.c_str());
  const QString path = prompt().ChooseFlashFile(start);
  if (path.isEmpty()) {
    image_loaded_ = false;
    return;
  }
  // The core opens files with the system's 8-bit names (the ANSI code page on
  // Windows) and shows them in its own logs with the native separators.
  const LoadResult result = OpenImage(*settings_, QFile::encodeName(QDir::toNativeSeparators(path)).toStdString());
  if (!result.ok()) {
    for (int n = 1; n <= kConsoleSlots; ++n) ShowResult(n, Result::kFailure, Q(result.operator_text));
    image_loaded_ = false;
    return;
  }
  flash_file_ = path;
  flash_file_edit_->setText(path);
  image_loaded_ = true;
  EnableApplyCfgWhenReady();
}

void CTorvaneDlg::OnApplyArea() {
  area_list_->setEnabled(false);
  area_start_->setEnabled(false);
  area_end_->setEnabled(false);
  apply_area_->hide();
  change_area_->show();
  area_applied_ = true;
  EnableApplyCfgWhenReady();
}

void CTorvaneDlg::OnChangeArea() {
  area_list_->setEnabled(true);
  apply_area_->show();
  change_area_->hide();
  area_applied_ = false;
  apply_cfg_->setEnabled(false);
}

void CTorvaneDlg::EnableApplyCfgWhenReady() {
  if (platform_applied_ && image_loaded_ && area_applied_) apply_cfg_->setEnabled(true);
}

void CTorvaneDlg::TakeControlValues() {
  pause_ = sound_pause_->isChecked();
  user_data_erase_ = user_data_erase_box_->isChecked();
  trace_debug_ = trace_debug_box_->isChecked();
}

void CTorvaneDlg::OnApplyCfg() {
  TakeControlValues();
  power_model_ = static_cast<std::uint32_t>(pwr_model_->currentIndex() + 1);
  station_line_->SetSupplyModel(power_model_);
  const int baud_index = baud_->currentIndex();
  baud_rate_ = baud_index >= 0 && baud_index < static_cast<int>(kBaudRates.size())
                   ? kBaudRates[static_cast<std::size_t>(baud_index)]
                   : kBaudRates[0];
  start_port_offset_ = static_cast<std::uint32_t>(std::max(0, start_port_->currentIndex()));
  settings_->erase_unused = user_data_erase_;
  settings_->log_enabled = save_log_->isChecked();
  if (!user_data_erase_ && !prompt().OkCancel(QStringLiteral("Erase Unused Memory Option is Disable!!"))) return;
  for (int n = 1; n <= kConsoleSlots; ++n) PrepareSlot(n);
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (port_checks_[n - 1]->isChecked()) go_buttons_[n - 1]->setEnabled(true);
  }
  download_all_->setEnabled(true);
  apply_cfg_->hide();
  change_cfg_->show();
  change_cfg_->setEnabled(true);
  // The ISA board needs direct port access, which the old console knew the
  // NT family refuses; here the question is asked of the system itself.
  if (board_type_ == 0 && !dio_->IsaReachable()) {
    prompt().Message(QStringLiteral(" The ISA DIO Board don't work in The OS. Window 2000 Type! "));
  } else {
    lca_mode_->setEnabled(true);
  }
  SetConfigControlsEnabled(false);
  configured_ = true;
}

void CTorvaneDlg::OnChangeCfg() {
  for (const auto& worker : workers_) {
    if (worker->GetState() != CTorvaneThread::kStateIdle) return;
  }
  SetConfigControlsEnabled(true);
  for (QPushButton* go : go_buttons_) go->setEnabled(false);
  download_all_->setEnabled(false);
  change_cfg_->hide();
  apply_cfg_->show();
  lca_mode_->setEnabled(false);
  if (power_control_box_->isChecked()) timer2_.stop();
  configured_ = false;
}

void CTorvaneDlg::SetConfigControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{apply_pf_, open_, power_control_box_, start_port_, pwr_model_,
                                                    baud_, apply_area_, change_area_, user_data_erase_box_,
                                                    different_only_, verify_mode_, save_log_, change_pf_}) {
    w->setEnabled(enabled);
  }
}

// --- slots ---

void CTorvaneDlg::PrepareSlot(int n) {
  // A worker whose job runs reads its settings and the shared record as it
  // goes: it is prepared again only once idle, and the record's options
  // only while no job runs (they are configuration controls, disabled
  // while configured, so nothing is lost).
  CTorvaneThread& worker = *workers_[n - 1];
  if (worker.GetState() != CTorvaneThread::kStateIdle) return;
  WorkerConfig config;
  config.ports.resize(kConsoleSlots);
  for (std::uint32_t i = 0; i < kConsoleSlots; ++i) config.ports[i].com_number = start_port_offset_ + i + 1;
  config.baud = baud_rate_;
  config.power_control = power_control_;
  config.old_jig = old_jig_;
  config.os_family = os_family_;
  config.console = options_.worker_sink != nullptr ? options_.worker_sink : sink_.get();
  if (records_) {
    config.recorder = records_->recorder();
    config.station_name = records_->station_name();
  }
  if (options_.power_settle) config.power_settle = *options_.power_settle;
  PrepareWorker(worker, config, static_cast<std::uint32_t>(n - 1));
  for (const auto& w : workers_) {
    if (w->GetState() != CTorvaneThread::kStateIdle) return;
  }
  settings_->different_only = different_only_->isChecked();
  settings_->verify_mode = verify_mode_->isChecked();
}

void CTorvaneDlg::OnGoButton(int n) {
  PrepareSlot(n);
  SetStatus(n, QStringLiteral("DOWNLOADER READY"), kReadyBackground);
  if (port_checks_[n - 1]->isChecked()) ToggleSlot(n);
}

void CTorvaneDlg::OnDownloadAll() {
  TakeControlValues();
  for (int n = 1; n <= kConsoleSlots; ++n) {
    PrepareSlot(n);
    status_[n - 1]->SetBkColor(kReadyBackground);
    status_[n - 1]->update();
    if (workers_[n - 1]->GetState() == CTorvaneThread::kStateIdle && port_checks_[n - 1]->isChecked()) {
      ToggleSlot(n);
    }
  }
}

void CTorvaneDlg::ToggleSlot(int n) {
  const int i = n - 1;
  if (!port_checks_[i]->isChecked()) return;
  PortSlot& s = slots_[i];
  if (!s.running) {
    if (s.worker->GetState() == CTorvaneThread::kStateRunning) return;
    port_checks_[i]->setEnabled(false);
    s.log_text.clear();
    if (log_tabs_->currentIndex() == i) log_view_current_ = false;
    ShowReady(n);
    SetConfigControlsEnabled(false);
    go_buttons_[i]->setText(QStringLiteral("Stop%1").arg(n));
    s.running = true;
    s.worker->Start();
    AfterToggle();
    return;
  }
  if (s.worker->GetState() == CTorvaneThread::kStateIdle) return;
  port_checks_[i]->setEnabled(true);
  go_buttons_[i]->setEnabled(false);
  go_buttons_[i]->setText(QStringLiteral("GO%1").arg(n));
  s.running = false;
  s.worker->RequestStop();
  // The old console slept here for the worker to wind down; the window
  // waits on a timer instead, so it keeps taking the worker's log lines.
  QTimer::singleShot(kStopSettleMs, this, &CTorvaneDlg::AfterToggle);
}

void CTorvaneDlg::AfterToggle() {
  if (!power_control_box_->isChecked()) return;
  ++power_counter_;
  if (power_counter_ == static_cast<std::uint32_t>(slots_in_use_)) {
    power_counter_ = 0;
    // The sequence takes some 13 s on the station line; timer 2 starts when
    // it has ended, as it did after the old console's blocking sequence.
    station_line_->PowerOnSequence([this] { timer2_.start(kTimer2Ms); });
  }
}

void CTorvaneDlg::OnPortCheck(int n, bool checked) {
  const int i = n - 1;
  slots_[i].port_used = checked;
  slots_in_use_ += checked ? 1 : -1;
  if (configured_) go_buttons_[i]->setEnabled(checked);
  if (configured_ && work_mode_ == kLcaMode) RewriteOutputMask();
  if (work_mode_ == kAutoMode) {
    if (checked) {
      status_[i]->SetText(QStringLiteral("PORT USE !!!"));
      status_[i]->SetBkColor(kPortUseBackground);
      status_[i]->SetTextColor(QColor(0, 0, 0));
    } else {
      go_buttons_[i]->setEnabled(false);
    }
  }
}

void CTorvaneDlg::OnSelectAll() {
  for (QCheckBox* box : port_checks_) box->setChecked(true);
  slots_in_use_ = kConsoleSlots;
  if (!configured_) return;
  for (QPushButton* go : go_buttons_) go->setEnabled(true);
  if (work_mode_ == kLcaMode) RewriteOutputMask();
  for (PortSlot& s : slots_) s.port_used = true;
}

// From the PORTn boxes, not the port-used flags: "Select ALL" checks boxes
// without setting the flags while unconfigured, and sets them only after
// it has rewritten the mask.
void CTorvaneDlg::RewriteOutputMask() {
  std::uint8_t mask = 0;
  for (int i = 0; i < kConsoleSlots; ++i) {
    if (port_checks_[i]->isChecked()) mask = static_cast<std::uint8_t>(mask | (1u << i));
  }
  output_mask_ = mask;
  dio_->WriteInUseMask(true, mask);
}

void CTorvaneDlg::ShowReady(int n) {
  PortSlot& s = slots_[n - 1];
  s.start_tick = s.last_refresh_tick = Now();
  clocks_[n - 1]->setText(QStringLiteral("00:00"));
  CTextProgressCtrl* bar = progress_[n - 1];
  bar->SetShowText(true);
  bar->SetText(verify_mode_->isChecked() ? QStringLiteral("VERIFY READY") : QStringLiteral("DOWNLOAD READY"));
  bar->SetBarColour(kBarReady);
  bar->SetPos(0);
}

void CTorvaneDlg::ShowResult(int n, Result result, const QString& failure_text) {
  const int i = n - 1;
  const bool verify = verify_mode_->isChecked();
  CTextProgressCtrl* bar = progress_[i];
  bar->SetShowText(true);
  switch (result) {
    case Result::kSuccess:
      bar->SetText(verify ? QStringLiteral("VERIFY OK") : QStringLiteral("DOWNLOAD OK"));
      bar->SetBarColour(kBarSuccess);
      break;
    case Result::kCancelled:
      bar->SetText(verify ? QStringLiteral("VERIFY CANCELED") : QStringLiteral("DOWNLOAD CANCELED"));
      bar->SetBarColour(kBarCancelled);
      break;
    case Result::kFailure:
      bar->SetText(failure_text);
      bar->SetBarColour(kBarFailure);
      break;
  }
  bar->SetPos(100);
  go_buttons_[i]->setText(QStringLiteral("GO%1").arg(n));
  go_buttons_[i]->setEnabled(true);
  slots_[i].running = false;
  port_checks_[i]->setEnabled(true);
  if (result == Result::kSuccess) RefreshClock(n, true);
  if (result == Result::kFailure) RefreshClock(n, false);
  if (work_mode_ == kLcaMode) dio_->PulseLamp(n, result == Result::kSuccess);
  if (work_mode_ == kAutoMode) {
    station_line_->ReportToJig(n, result == Result::kSuccess);
    port_checks_[i]->setEnabled(false);
  }
}

void CTorvaneDlg::RefreshClock(int n, bool always) {
  PortSlot& s = slots_[n - 1];
  const std::int64_t now = Now();
  if (!always && !ClockRefreshDue(now, s.last_refresh_tick)) return;
  s.last_refresh_tick = now;
  clocks_[n - 1]->setText(ElapsedText(now - s.start_tick));
}

void CTorvaneDlg::SetStatus(int n, const QString& text, const QColor& background) {
  CLabel* label = status_[n - 1];
  label->SetBkColor(background);
  label->SetText(text);
}

// --- worker messages ---

int CTorvaneDlg::SlotOfCom(std::uint32_t com_number) const {
  const std::int64_t n = static_cast<std::int64_t>(com_number) - static_cast<std::int64_t>(start_port_offset_);
  return n >= 1 && n <= kConsoleSlots ? static_cast<int>(n) : 0;
}

void CTorvaneDlg::OnWorkerMessage(ConsoleMessage message, std::uint32_t wparam, std::uint32_t lparam) {
  if (message == ConsoleMessage::kPowerRequest) {
    // Every waiting worker asks once; only the last request acts.
    if (CountPowerRequest(power_counter_, shared_.waiting_count())) station_line_->PowerRequest(wparam, lparam);
    return;
  }
  const int n = SlotOfCom(lparam);
  if (n == 0) return;
  session_counts_.Take(static_cast<std::uint32_t>(n - 1), message);
  counts_[n - 1]->setText(QString::fromStdString(session_counts_.Text(static_cast<std::uint32_t>(n - 1))));
  switch (message) {
    case ConsoleMessage::kJobStopped: ShowResult(n, Result::kCancelled, {}); break;
    case ConsoleMessage::kJobSucceeded: ShowResult(n, Result::kSuccess, {}); break;
    case ConsoleMessage::kJobFailed:
      ShowResult(n, Result::kFailure, Q(ResultOperatorText(static_cast<ResultCode>(wparam), lparam)));
      break;
    case ConsoleMessage::kStage:
      if (wparam == 2) status_[n - 1]->SetText(QStringLiteral(" PROGRAMMING FLASH! "));
      RefreshClock(n, false);
      break;
    case ConsoleMessage::kProgress: {
      const int percent = static_cast<int>(std::min<std::uint32_t>(wparam, 100));
      CTextProgressCtrl* bar = progress_[n - 1];
      bar->SetPos(percent);
      bar->SetText(verify_mode_->isChecked() ? QString::asprintf(" Verify %3d%%... ", percent)
                                             : QString::asprintf(" Downloading %3d%%... ", percent));
      RefreshClock(n, false);
      break;
    }
    case ConsoleMessage::kNvmPhase:
      if (wparam == kNvmPhaseWaiting) SetStatus(n, QStringLiteral("WAIT FOR OTHER D/L!"), kNvmBackground);
      if (wparam == kNvmPhaseResetRunning) SetStatus(n, QStringLiteral("NVM FULL RESET!"), kNvmBackground);
      break;
    default: break;
  }
}

void CTorvaneDlg::OnLogLine(std::uint32_t slot_index, const std::string& text) {
  if (slot_index >= kConsoleSlots) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PortSlot& s = slots_[slot_index];
  const QString qline = Q(line);
  s.log_text += qline + QStringLiteral("\r\n");
  if (log_tabs_->currentIndex() != static_cast<int>(slot_index)) return;
  if (!trace_debug_) {
    log_view_current_ = false;
    return;
  }
  if (log_view_current_) {
    log_view_->appendPlainText(qline);
    log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
  } else {
    ShowSlotLog(static_cast<int>(slot_index) + 1);
  }
}

// --- log view ---

void CTorvaneDlg::OnTabChanged(int index) {
  if (index >= 0) ShowSlotLog(index + 1);
}

void CTorvaneDlg::ShowSlotLog(int n) {
  if (n < 1 || n > kConsoleSlots) return;
  QString text = slots_[n - 1].log_text;
  if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  log_view_->setPlainText(text);
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
  log_view_current_ = true;
}

// --- options and modes ---

void CTorvaneDlg::OnUserDataErase(bool checked) {
  TakeControlValues();
  if (checked) return;
  const bool yes = prompt().YesNo(
      QStringLiteral("CAUTION : If you eliminate this check,\nthe downloaded phone may cause malfunction\nbecause "
                     "Phonebook and SMS and E-mail and other data will still remain. \nWould you like disable "
                     "this function?"),
      true);
  if (!yes) {
    user_data_erase_box_->setChecked(true);
    user_data_erase_ = true;
  }
}

void CTorvaneDlg::OnPowerControl() { power_control_ = !power_control_; }

void CTorvaneDlg::OnSoundPause(bool checked) {
  TakeControlValues();
  if (checked) {
    sound_pause_->setText(QStringLiteral("SOUND OFF && PAUSE"));
    station_line_->BuzzerOff();
  } else {
    sound_pause_->setText(QStringLiteral("SOUND ON && PAUSE"));
  }
}

void CTorvaneDlg::OnLcaMode() {
  work_mode_ = kLcaMode;
  RewriteOutputMask();
  timer1_.start(kTimer1LcaMs);
}

void CTorvaneDlg::OnManMode() {
  work_mode_ = kManMode;
  if (board_type_ == 0 && dio_->IsaReachable()) {
    output_mask_ = 0;
    dio_->WriteInUseMask(false, 0);
  }
  timer1_.stop();
}

void CTorvaneDlg::OnAutoMode() {
  work_mode_ = kAutoMode;
  power_control_box_->setChecked(false);
  power_control_box_->setEnabled(false);
  power_control_ = false;
  station_line_->OpenForJig();
  timer1_.start(kTimer1AutoMs);
}

void CTorvaneDlg::OnTimer() {
  if (!configured_) return;
  if (work_mode_ == kLcaMode) {
    dio_->InputPass([this](std::uint8_t rising, std::uint8_t falling) { OnInputEdges(rising, falling); });
    return;
  }
  if (work_mode_ != kAutoMode) return;
  JigSlotView view;
  for (int i = 0; i < kConsoleSlots; ++i) {
    view.in_use[i] = slots_[i].port_used;
    view.running[i] = slots_[i].running;
  }
  view.paused = pause_;
  station_line_->PollJigStep(view, [this](int k) { ToggleSlot(k); });
}

void CTorvaneDlg::OnInputEdges(std::uint8_t rising, std::uint8_t falling) {
  // A seated handset starts its position (or stops it when running); one
  // taken out during its job cancels it.
  for (int i = 0; i < kConsoleSlots; ++i) {
    if ((rising & (1u << i)) != 0) ToggleSlot(i + 1);
    if ((falling & (1u << i)) != 0 && workers_[i]->GetState() == CTorvaneThread::kStateRunning) ToggleSlot(i + 1);
  }
}

// --- leaving ---

void CTorvaneDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: ScrollDialog::keyPressEvent(event);
  }
}

void CTorvaneDlg::reject() {
  // Escape never closes the console; only "Exit Prog" and the window's close do.
}

void CTorvaneDlg::closeEvent(QCloseEvent* event) {
  if (shut_down_) {
    event->accept();
    return;
  }
  event->ignore();
  OnExitProg();
}

void CTorvaneDlg::OnExitProg() {
  int busy = 0;
  for (const auto& worker : workers_) {
    if (worker && worker->GetState() != CTorvaneThread::kStateIdle) ++busy;
  }
  if (busy > 0 &&
      !prompt().YesNo(QStringLiteral(" Now Be Downloading. If you wanna exit the Program, push the Button[YES], \n\n Or "
                                     "Push the Button[NO]"),
                      false)) {
    return;
  }
  ShutDownWorkers();
  if (automation_) {
    dio_->ClearAtExit();
    dio_->thread().WaitIdle();
  }
  done(QDialog::Accepted);
}

void CTorvaneDlg::ShowStationRecords() {
  if (!records_) return;
  QDialog box(this);
  box.setWindowTitle(QStringLiteral("Job records of %1").arg(QString::fromStdString(records_->station_name())));
  auto* text = new QPlainTextEdit(&box);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setPlainText(QString::fromStdString(records_->StationRecordsText(500)));
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(text);
  box.resize(900, 500);
  box.exec();
}

bool CTorvaneDlg::ShutDownWorkers() {
  if (shut_down_) return false;
  shut_down_ = true;
  // Stopped where they stand, more gently than a thread kill: every job is
  // asked to stop, the sink lets go of workers waiting on a log line, and
  // each thread is joined.
  for (const auto& worker : workers_) {
    if (worker) worker->RequestStop();
  }
  sink_->Close();
  for (auto& worker : workers_) {
    if (worker) worker->Shutdown();
  }
  station_line_->Stop();
  // The records of the last jobs go to the store (or the spool) now.
  records_.reset();
  return true;
}

void CTorvaneDlg::SaveFlashFileSelection() {
  if (flash_file_.isEmpty() || !options_.remember_flash_file) return;
  QSettings profile;
  profile.setValue(QStringLiteral("%1/%2").arg(kProfileSection, kProfileKey), flash_file_);
}

}  // namespace torvane::console
