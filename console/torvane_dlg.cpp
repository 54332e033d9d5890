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
#include "image/firmware_file.h"
#include "image/result_code.h"
#include "job/download_job_step.h"
#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "loader/download_settings.h"
#include "platform/profile.h"
#include "platform/program_dir.h"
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
    : ScrollDialog(parent),
      options_(std::move(options)),
      station_(std::make_unique<Station>(std::make_unique<DownloadSettings>())),
      settings_(&station_->settings()),
      shared_(station_->shared()) {
  if (options_.prompt == nullptr) own_prompt_ = std::make_unique<QtConsolePrompt>(this);
  sink_ = std::make_unique<QtConsoleSink>(*this, this);
  prompt().SetSink(sink_.get());
  for (int i = 0; i < kConsoleSlots; ++i) model_.AddSlot(Format("COM%d", i + 1), static_cast<std::uint32_t>(i + 1));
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
  if (flow_.power_control()) timer2_.stop();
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
  if (!records_->error().empty()) prompt().Message(QStringLiteral("Job records: %1").arg(Q(records_->error())));
  const ProfileFile definitions = ProfileFile::Load(settings_->definition_file_path);
  platform_names_ = definitions.SectionNames();
  for (const std::string& name : platform_names_) hw_platform_->addItem(Q(name));
  hw_platform_->setCurrentIndex(-1);
  std::string table_error;
  model_table_ = HandsetModelTable::Load(settings_->program_dir, InstalledDataDirs(), &table_error);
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
    // Said now, not left to the jobs: without the relays no handset gets its
    // supply, and each job would only end in a ping time-out.
    if (!port->Available()) {
      prompt().Message(QStringLiteral("The supply relays of the new-type jig cannot be switched: %1.\n\nNo handset "
                                      "will get its supply, so every job will fail with a ping time-out. A jig "
                                      "without these relays is the Old JIG in Mode Setting.")
                           .arg(Q(relays_->problem())));
    }
  }

  // 6. Defaults of the combos, work mode, mode label.
  pwr_model_->setCurrentIndex(0);
  start_port_->setCurrentIndex(4);
  baud_->setCurrentIndex(2);
  man_mode_->setChecked(true);
  apply_area_->show();
  change_area_->hide();
  mode_label_->SetText(factory_ ? QStringLiteral("FACTORY MODE") : QStringLiteral("SERVICE MODE"));
  mode_label_->SetBkColor(factory_ ? kFactoryModeBackground : kServiceModeBackground);
  mode_label_->update();

  // 7. The slots and the station's workers, unprepared until "Apply CFG".
  WorkerConfig workers;
  workers.ports.resize(kConsoleSlots);
  workers.nvm_reset = nvm_reset_.get();
  workers.relays = relays_.get();
  workers.prompt = &prompt();
  station_->AddWorkers(workers);
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const int i = n - 1;
    log_tabs_->addTab(QStringLiteral("PORT %1").arg(n));
    workers_[i] = &station_->worker(static_cast<std::size_t>(i));
    slots_[i].worker = workers_[i];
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

  RenderFlow();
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

namespace {

QString ModelMatchText(const ModelMatch& match) {
  if (match.fallback()) return QStringLiteral("No model row matches: fallback regions, family 0");
  const QString code = match.refinement.empty()
                           ? QStringLiteral("\"%1\"").arg(Q(match.fragment))
                           : QStringLiteral("\"%1\" + \"%2\"").arg(Q(match.fragment), Q(match.refinement));
  return QStringLiteral("Model row %1 (%2), family %3").arg(match.row).arg(code).arg(match.family);
}

}  // namespace

void CTorvaneDlg::SelectPlatform(int index) {
  if (index < 0 || index >= static_cast<int>(platform_names_.size())) return;
  flow_.SelectPlatform();
  const std::string& name = platform_names_[static_cast<std::size_t>(index)];
  settings_->platform.platform_name = name;
  const ModelMatch match = model_table_->Select(*settings_, name, !factory_);
  // A name no row knows still downloads, with regions that may not protect
  // this handset: the operator must see which row decided them.
  model_match_->setText(ModelMatchText(match));
  model_match_->setStyleSheet(match.fallback() ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
  ShowReservedRegions();
}

void CTorvaneDlg::OnApplyPf() {
  if (hw_platform_->currentIndex() < 0) {
    prompt().Message(QStringLiteral("FLASH ERROR BAD PLATFORM"));
    return;
  }
  const LoadResult result = ApplyPlatform(*settings_);
  // Whatever the outcome, the image buffer was laid out anew and is empty.
  flow_.ApplyPf(result.ok());
  flash_file_.clear();
  flash_file_edit_->clear();
  RenderFlow();
  for (const std::string& warning : result.warnings) prompt().Message(Q(warning));
  if (!result.ok()) {
    const bool loader_read = result.cause.find("FILE don't exist") != std::string::npos;
    prompt().Message(loader_read ? Q(result.cause) : Q(result.operator_text) + "\n\n" + Q(result.cause));
  }
}

void CTorvaneDlg::OnChangePf() {
  flow_.ChangePf();
  RenderFlow();
}

void CTorvaneDlg::OnOpen() {
  QString start = flash_folder_.isEmpty() ? options_.image_dir : flash_folder_;
  if (start.isEmpty()) {
    QSettings profile;
    const QString remembered = profile.value(QStringLiteral("%1/%2").arg(kProfileSection, kProfileKey)).toString();
    if (!remembered.isEmpty()) start = QFileInfo(remembered).absolutePath();
  }
  if (start.isEmpty()) start = QFile::decodeName(options_.program_dir.c_str());
  const QString path = prompt().ChooseFlashFile(start);
  if (path.isEmpty()) {
    // The image loaded before goes with the flag: the edit, the flag and the
    // settings record say the same.
    settings_->ForgetFirmware();
    flow_.Open(OpenOutcome::kCancelled);
    flash_file_.clear();
    flash_file_edit_->clear();
    RenderFlow();
    return;
  }
  flash_folder_ = QFileInfo(path).absolutePath();
  // The core opens files with the system's 8-bit names (the ANSI code page on
  // Windows) and shows them in its own logs with the native separators.
  const std::string native = QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
  FirmwareFileOptions file_options;
  if (ImageFormatOf(native, false) == ImageFormat::kBinary) {
    // A binary file says nothing of where it goes: the operator does.
    const ImageBuffer& fw = settings_->firmware_image;
    const QString first = fw.window_count > 0 ? QString::asprintf("0x%08x", static_cast<unsigned>(fw.windows[0].start))
                                              : QStringLiteral("0x00000000");
    const QString base = prompt().AskText(QStringLiteral("Address of the binary file's first byte:"), first);
    bool ok = false;
    const unsigned long value = base.trimmed().toULong(&ok, 0);
    if (base.isEmpty()) return;
    if (!ok || value > 0xFFFFFFFFul) {
      prompt().Message(QStringLiteral("Not an address: %1").arg(base));
      return;
    }
    file_options.base = static_cast<std::uint32_t>(value);
  }
  const LoadResult result = OpenImage(*settings_, native, file_options);
  const bool ready = result.ok() && settings_->FirmwareReady();
  flow_.Open(ready ? OpenOutcome::kLoaded : OpenOutcome::kFailed);
  // The edit names only an image that is loaded: after a refused file the
  // buffer holds a part of it, not the file opened before.
  flash_file_ = ready ? path : QString();
  flash_file_edit_->setText(flash_file_);
  RenderFlow();
  if (!ready) {
    const QString text = Q(result.ok() ? ResultOperatorText(ERR_WRONG_FILE_LOAD, 0) : result.operator_text);
    for (int n = 1; n <= kConsoleSlots; ++n) ShowFailureText(n, text);
  }
}

void CTorvaneDlg::OnApplyArea() {
  flow_.ApplyArea();
  RenderFlow();
}

void CTorvaneDlg::OnChangeArea() {
  flow_.ChangeArea();
  RenderFlow();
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
  LoadResult refusal;
  bool prepared = true;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (PrepareSlot(n, &refusal) == Prepared::kRefused) prepared = false;
  }
  if (!prepared) {
    prompt().Message(Q(refusal.operator_text) + "\n\n" + Q(refusal.cause));
    return;
  }
  // The ISA board needs direct port access, which the old console knew the
  // NT family refuses; here the question is asked of the system itself.
  const bool lca_available = board_type_ != 0 || dio_->IsaReachable();
  flow_.ApplyCfg(true, lca_available);
  RenderFlow();
  if (!lca_available) prompt().Message(QStringLiteral(" The ISA DIO Board don't work in The OS. Window 2000 Type! "));
}

void CTorvaneDlg::OnChangeCfg() {
  if (!flow_.ChangeCfg(BusyWorkers() != 0)) return;
  if (flow_.power_control()) timer2_.stop();
  RenderFlow();
}

void CTorvaneDlg::RenderFlow() {
  const ConsoleFlow& f = flow_;
  apply_pf_->setVisible(f.apply_pf_shown());
  apply_pf_->setEnabled(f.apply_pf_enabled());
  change_pf_->setVisible(f.change_pf_shown());
  change_pf_->setEnabled(f.change_pf_enabled());
  hw_platform_->setEnabled(f.platform_choice_enabled());
  open_->setEnabled(f.open_enabled());
  area_list_->setEnabled(f.area_list_enabled());
  apply_area_->setVisible(f.apply_area_shown());
  apply_area_->setEnabled(f.area_buttons_enabled());
  change_area_->setVisible(f.change_area_shown());
  change_area_->setEnabled(f.area_buttons_enabled());
  apply_cfg_->setVisible(f.apply_cfg_shown());
  apply_cfg_->setEnabled(f.apply_cfg_enabled());
  change_cfg_->setVisible(f.change_cfg_shown());
  change_cfg_->setEnabled(f.change_cfg_enabled());
  for (QWidget* w : std::initializer_list<QWidget*>{start_port_, pwr_model_, baud_, user_data_erase_box_,
                                                    different_only_, verify_mode_, save_log_, verify_after_}) {
    w->setEnabled(f.options_enabled());
  }
  power_control_box_->setChecked(f.power_control());
  power_control_box_->setEnabled(f.power_control_enabled());
  download_all_->setEnabled(f.download_all_enabled());
  lca_mode_->setEnabled(f.lca_mode_enabled());
  QPushButton* const mode_buttons[] = {lca_mode_, man_mode_, auto_mode_};
  mode_buttons[f.work_mode()]->setChecked(true);
  for (int n = 1; n <= kConsoleSlots; ++n) {
    port_checks_[n - 1]->setChecked(f.port_used(n));
    port_checks_[n - 1]->setEnabled(f.port_box_enabled(n));
    go_buttons_[n - 1]->setText(QString::fromStdString(f.go_caption(n)));
    go_buttons_[n - 1]->setEnabled(f.go_enabled(n));
  }
}

// --- slots ---

CTorvaneDlg::Prepared CTorvaneDlg::PrepareSlot(int n, LoadResult* refusal) {
  // A worker whose job runs reads its settings and the shared record as it
  // goes: it is prepared again only once idle, and the record's options
  // only while no job runs (they are configuration controls, disabled
  // while configured, so nothing is lost).
  CTorvaneThread& worker = *workers_[n - 1];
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
  if (!result.ok()) {
    if (refusal != nullptr) *refusal = std::move(result);
    return Prepared::kRefused;
  }
  if (BusyWorkers() != 0) return Prepared::kYes;
  settings_->different_only = different_only_->isChecked();
  settings_->verify_mode = verify_mode_->isChecked();
  settings_->verify_after = verify_after_->isChecked();
  return Prepared::kYes;
}

ConsoleFlow::SlotMask CTorvaneDlg::BusyWorkers() const {
  ConsoleFlow::SlotMask busy = 0;
  for (int i = 0; i < kConsoleSlots; ++i) {
    if (workers_[i]->GetState() == CTorvaneThread::kStateIdle) continue;
    busy = static_cast<ConsoleFlow::SlotMask>(busy | (1u << i));
  }
  return busy;
}

void CTorvaneDlg::OnGoButton(int n) {
  LoadResult refusal;
  const Prepared prepared = PrepareSlot(n, &refusal);
  SetStatus(n, QStringLiteral("DOWNLOADER READY"), kReadyBackground);
  if (prepared == Prepared::kRefused) {
    ShowFailureText(n, Q(refusal.operator_text));
    return;
  }
  ToggleSlot(n);
}

void CTorvaneDlg::OnDownloadAll() {
  TakeControlValues();
  ConsoleFlow::SlotMask refused = 0;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    LoadResult refusal;
    if (PrepareSlot(n, &refusal) == Prepared::kRefused) {
      refused = static_cast<ConsoleFlow::SlotMask>(refused | (1u << (n - 1)));
      if (flow_.port_used(n)) ShowFailureText(n, Q(refusal.operator_text));
    }
    status_[n - 1]->SetBkColor(kReadyBackground);
    status_[n - 1]->update();
  }
  const ConsoleFlow::SlotMask started = flow_.DownloadAll(static_cast<ConsoleFlow::SlotMask>(BusyWorkers() | refused));
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if ((started & (1u << (n - 1))) != 0) StartSlot(n);
  }
}

void CTorvaneDlg::ToggleSlot(int n) {
  if (n < 1 || n > kConsoleSlots) return;
  TakeSlotAction(n, flow_.Go(n, workers_[n - 1]->GetState() != CTorvaneThread::kStateIdle));
}

void CTorvaneDlg::TakeSlotAction(int n, SlotAction action) {
  if (action == SlotAction::kStart) StartSlot(n);
  if (action == SlotAction::kStop) StopSlot(n);
}

void CTorvaneDlg::StartSlot(int n) {
  PortSlot& s = slots_[n - 1];
  s.log_text.clear();
  if (log_tabs_->currentIndex() == n - 1) log_view_current_ = false;
  ShowReady(n);
  RenderFlow();
  s.worker->Start();
  AfterToggle();
}

void CTorvaneDlg::StopSlot(int n) {
  slots_[n - 1].worker->RequestStop();
  RenderFlow();
  // The old console slept here for the worker to wind down; the window
  // waits on a timer instead, so it keeps taking the worker's log lines.
  QTimer::singleShot(kStopSettleMs, this, &CTorvaneDlg::AfterToggle);
}

void CTorvaneDlg::AfterToggle() {
  if (!flow_.CountPowerOnToggle()) return;
  // The sequence takes some 13 s on the station line; timer 2 starts when
  // it has ended, as it did after the old console's blocking sequence.
  station_line_->PowerOnSequence([this] { timer2_.start(kTimer2Ms); });
}

void CTorvaneDlg::OnPortCheck(int n, bool checked) {
  flow_.PortCheck(n, checked);
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  if (flow_.work_mode() == kAutoMode && checked) {
    status_[n - 1]->SetText(QStringLiteral("PORT USE !!!"));
    status_[n - 1]->SetBkColor(kPortUseBackground);
    status_[n - 1]->SetTextColor(QColor(0, 0, 0));
  }
  RenderFlow();
}

void CTorvaneDlg::OnSelectAll() {
  flow_.SelectAll();
  if (flow_.configured() && flow_.work_mode() == kLcaMode) RewriteOutputMask();
  RenderFlow();
}

void CTorvaneDlg::RewriteOutputMask() {
  output_mask_ = flow_.port_used_mask();
  dio_->WriteInUseMask(true, output_mask_);
}

void CTorvaneDlg::ShowReady(int n) {
  PortSlot& s = slots_[n - 1];
  s.start_tick = Now();
  s.last_refresh_tick = *s.start_tick;
  clocks_[n - 1]->setText(QStringLiteral("00:00"));
  const auto slot = static_cast<std::size_t>(n - 1);
  model_.SetPort(slot, s.worker->port_name(), s.worker->com_number());
  model_.SetVerifyMode(verify_mode_->isChecked());
  model_.JobStarted(slot, SlotStatus::Clock::now());
  CTextProgressCtrl* bar = progress_[n - 1];
  bar->SetShowText(true);
  bar->SetText(Q(model_.BarText(slot)));
  bar->SetBarColour(kBarReady);
  bar->SetPos(0);
}

void CTorvaneDlg::ShowResult(int n, JobEnd end) {
  const auto slot = static_cast<std::size_t>(n - 1);
  CTextProgressCtrl* bar = progress_[n - 1];
  bar->SetShowText(true);
  bar->SetText(Q(model_.BarText(slot)));
  switch (end) {
    case JobEnd::kSucceeded: bar->SetBarColour(kBarSuccess); break;
    case JobEnd::kCancelled: bar->SetBarColour(kBarCancelled); break;
    case JobEnd::kFailed: bar->SetBarColour(kBarFailure); break;
  }
  bar->SetPos(100);
  counts_[n - 1]->setText(Q(model_.CountsText(slot)));
  const ConsoleFlow::EndReport report = flow_.JobEnded(n, end);
  RenderFlow();
  if (end == JobEnd::kSucceeded) RefreshClock(n, true);
  if (end == JobEnd::kFailed) RefreshClock(n, false);
  if (report.pulse_lamp) dio_->PulseLamp(n, report.passed);
  if (report.report_to_jig) station_line_->ReportToJig(n, report.passed);
}

void CTorvaneDlg::ShowFailureText(int n, const QString& text) {
  CTextProgressCtrl* bar = progress_[n - 1];
  bar->SetShowText(true);
  bar->SetText(text);
  bar->SetBarColour(kBarFailure);
  bar->SetPos(100);
}

void CTorvaneDlg::RefreshClock(int n, bool always) {
  PortSlot& s = slots_[n - 1];
  // A slot that never ran has no time to show.
  if (!s.start_tick) return;
  const std::int64_t now = Now();
  if (!always && !ClockRefreshDue(now, s.last_refresh_tick)) return;
  s.last_refresh_tick = now;
  clocks_[n - 1]->setText(ElapsedText(now - *s.start_tick));
}

void CTorvaneDlg::SetStatus(int n, const QString& text, const QColor& background) {
  CLabel* label = status_[n - 1];
  label->SetBkColor(background);
  label->SetText(text);
}

// --- worker messages ---

// The slot that ran the job, whatever its COM number; 0 for a slot the
// console does not have.
int CTorvaneDlg::SlotOf(std::uint32_t slot_index) const {
  return slot_index < kConsoleSlots ? static_cast<int>(slot_index) + 1 : 0;
}

void CTorvaneDlg::Progress(std::uint32_t slot_index, std::uint32_t percent) {
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.Progress(slot_index, percent, SlotStatus::Clock::now());
  // Before the write step the loaders go up: their progress is not the
  // job's, and a bar never shows more than the job has done.
  const SlotStatus& status = model_[slot_index];
  if (!status.finished && status.measured()) {
    CTextProgressCtrl* bar = progress_[n - 1];
    bar->SetPos(static_cast<int>(status.bar_percent));
    bar->SetText(Q(model_.BarText(slot_index)));
  }
  RefreshClock(n, false);
}

void CTorvaneDlg::StageStarted(std::uint32_t slot_index, JobStage stage) {
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.StageStarted(slot_index, stage, SlotStatus::Clock::now());
  status_[n - 1]->SetText(Q(model_[slot_index].stage));
  RefreshClock(n, false);
}

void CTorvaneDlg::WriteStepStarted(std::uint32_t slot_index) {
  if (SlotOf(slot_index) != 0) model_.WriteStepStarted(slot_index, SlotStatus::Clock::now());
}

void CTorvaneDlg::NvmPhaseChanged(std::uint32_t slot_index, NvmPhase phase) {
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.NvmPhaseChanged(slot_index, phase, SlotStatus::Clock::now());
  SetStatus(n, Q(model_[slot_index].stage), kNvmBackground);
}

void CTorvaneDlg::JobSucceeded(std::uint32_t slot_index) {
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.JobSucceeded(slot_index, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kSucceeded);
}

void CTorvaneDlg::JobStopped(std::uint32_t slot_index) {
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.JobStopped(slot_index, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kCancelled);
}

void CTorvaneDlg::JobFailed(std::uint32_t slot_index, std::uint32_t code, std::uint32_t com_number,
                            const JobFailure& failure) {
  (void)com_number;  // the model words the text from the slot's own port
  const int n = SlotOf(slot_index);
  if (n == 0) return;
  model_.JobFailed(slot_index, code, failure, SlotStatus::Clock::now());
  ShowResult(n, JobEnd::kFailed);
}

void CTorvaneDlg::PowerRequest(std::uint32_t slot_index, std::uint32_t command, std::uint32_t delay_ms) {
  (void)slot_index;
  // Every waiting worker asks once; only the last request acts.
  if (flow_.CountPowerRequest(shared_.waiting_count())) station_line_->PowerRequest(command, delay_ms);
}

void CTorvaneDlg::SendLogLine(std::uint32_t slot_index, std::string_view text) {
  if (slot_index >= kConsoleSlots) return;
  std::string line(text);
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

void CTorvaneDlg::OnPowerControl() {
  flow_.TogglePowerControl();
  RenderFlow();
}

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
  if (!flow_.SetWorkMode(kLcaMode)) return;
  RenderFlow();
  RewriteOutputMask();
  timer1_.start(kTimer1LcaMs);
}

void CTorvaneDlg::OnManMode() {
  flow_.SetWorkMode(kManMode);
  RenderFlow();
  if (board_type_ == 0 && dio_->IsaReachable()) {
    output_mask_ = 0;
    dio_->WriteInUseMask(false, 0);
  }
  timer1_.stop();
}

void CTorvaneDlg::OnAutoMode() {
  flow_.SetWorkMode(kAutoMode);
  RenderFlow();
  station_line_->OpenForJig();
  timer1_.start(kTimer1AutoMs);
}

void CTorvaneDlg::OnTimer() {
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
  // The jig's "ST" starts its position when idle; it never stops one.
  station_line_->PollJigStep(view, [this](int k) {
    if (k < 1 || k > kConsoleSlots) return;
    TakeSlotAction(k, flow_.JigStart(k, workers_[k - 1]->GetState() != CTorvaneThread::kStateIdle));
  });
}

void CTorvaneDlg::OnInputEdges(std::uint8_t rising, std::uint8_t falling) {
  // A seated handset starts its idle position (or stops it when running);
  // one taken out during its job cancels it.
  const ConsoleFlow::EdgeActions actions = flow_.InputEdges(rising, falling, BusyWorkers());
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if ((actions.start & (1u << (n - 1))) != 0) StartSlot(n);
    if ((actions.stop & (1u << (n - 1))) != 0) StopSlot(n);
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
