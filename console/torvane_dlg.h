#pragma once
// The operator console: eight port slots, the configuration flow, the work
// modes and the log view, over the core's station loading and workers.
//
// Threads: everything here runs on the window's thread. Workers reach it only
// through the QtConsoleSink (posted messages and sent log lines); station
// line traffic runs on the StationLine's thread.

#include <QColor>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/port_slot.h"
#include "console/qt_console_sink.h"
#include "console/scroll_dialog.h"
#include "job/model_table.h"
#include "job/slot_status.h"
#include "job/station_loader.h"
#include "job/worker_shared_state.h"
#include "station/console_flow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace torvane {
class CTorvaneThread;
class ParallelPort;
class ParallelPortRelays;
class PciDioCard;
class PortIo;
class DownloadJobStep;
struct LoadResult;
class ServiceNvmReset;
struct DownloadSettings;
}  // namespace torvane

namespace torvane::console {

class CLabel;
class CTextProgressCtrl;
class ConsoleRecords;
class DioStation;
class ConsolePrompt;
class ModeSettingDialog;
class StationLine;

// Control ids of the console (the slot rows are in port_slot.h).
enum ControlId : int {
  kIdHwPlatform = 1036,
  kIdApplyPf = 1006,
  kIdChangePf = 1032,
  kIdFlashFile = 1070,
  kIdOpen = 1071,
  kIdAreaList = 1023,
  kIdAreaStart = 1024,
  kIdAreaEnd = 1030,
  kIdApplyArea = 1033,
  kIdChangeArea = 1034,
  kIdStartPort = 1015,
  kIdPwrModel = 1020,
  kIdBaudRate = 1021,
  kIdPowerControl = 1013,
  kIdDifferentOnly = 1031,
  kIdUserDataErase = 1037,
  kIdSaveLog = 1095,
  kIdVerifyMode = 1098,
  kIdVerifyAfter = 1099,  // "Verify after download": the read-back after programming
  kIdTraceDebug = 1035,
  kIdApplyCfg = 1014,
  kIdChangeCfg = 1016,
  kIdSelectAll = 1017,
  kIdSoundPause = 1097,
  kIdAutoMode = 1096,
  kIdManMode = 1079,
  kIdLcaMode = 1009,
  kIdDownloadAll = 1010,
  kIdExitProg = 1080,
  kIdLogTabs = 1109,
  kIdLogView = 1110,
  kIdModeLabel = 1108,
  kIdAboutCommand = 16,
};

class CTorvaneDlg : public ScrollDialog, public ConsoleSink {
  Q_OBJECT

 public:
  struct Options {
    std::string program_dir;  // definition files, loaders, port logs
    // Message boxes and the file dialog; null: the window's own.
    ConsolePrompt* prompt = nullptr;
    // Runs the Mode Setting dialog and returns its result; null: exec().
    std::function<int(ModeSettingDialog&)> run_mode_dialog;
    // Milliseconds of a monotonic clock; null: the steady clock.
    std::function<std::int64_t()> now_ms;
    // When set, the file dialog starts here rather than in the folder of
    // the remembered flash load file.
    QString image_dir;
    // The sink the workers report to; null: the window's own. A wrapper
    // that forwards to sink() (measurements).
    ConsoleSink* worker_sink = nullptr;
    // Write the flash load file selection to the profile at exit.
    bool remember_flash_file = true;
    // The PCI DIO card; null: the card library.
    PciDioCard* card = nullptr;
    // Direct port access for the ISA board; null: the system's.
    PortIo* ports = nullptr;
    // The printer port of the supply relays (new-type jig); null: the
    // system's, `parallel_port_device` on Linux.
    ParallelPort* parallel_port = nullptr;
    std::string parallel_port_device;
    // The station serial line's COM number (jig and supply).
    std::uint16_t station_com = 1;
    // The wait after the power cycle before the NVM reset, and the wait
    // after a confirmed reset (tests and demonstrations shorten them).
    std::optional<std::chrono::milliseconds> power_settle;
    std::optional<std::chrono::milliseconds> nvm_finish_wait;
  };

  explicit CTorvaneDlg(Options options, QWidget* parent = nullptr);
  ~CTorvaneDlg() override;

  // The start-up sequence: model table, platforms, Mode Setting dialog,
  // board detection, defaults, workers. False (with a message shown) when
  // the program directory cannot serve a station.
  bool Startup();

  // The workers' reports, on the window's thread (QtConsoleSink brings them).
  void Progress(std::uint32_t slot_index, std::uint32_t percent) override;
  void StageStarted(std::uint32_t slot_index, JobStage stage) override;
  void WriteStepStarted(std::uint32_t slot_index) override;
  void NvmPhaseChanged(std::uint32_t slot_index, NvmPhase phase) override;
  void JobSucceeded(std::uint32_t slot_index) override;
  void JobStopped(std::uint32_t slot_index) override;
  void JobFailed(std::uint32_t slot_index, std::uint32_t code, std::uint32_t com_number,
                 const JobFailure& failure) override;
  void PowerRequest(std::uint32_t slot_index, std::uint32_t command, std::uint32_t delay_ms) override;
  void SendLogLine(std::uint32_t slot_index, std::string_view text) override;

  // The operator's GO/Stop toggle of slot n (what GOn does once its worker
  // is prepared).
  void ToggleSlot(int n);

  // State for tests and the station hardware code.
  PortSlot& slot(int n) { return slots_[n - 1]; }
  DownloadSettings& settings() { return *settings_; }
  WorkerSharedState& shared() { return shared_; }
  // The configuration flow the window renders. Tests may drive it apart
  // from the window to stage states the window cannot reach by clicks.
  ConsoleFlow& flow() { return flow_; }
  const ConsoleFlow& flow() const { return flow_; }
  // The slots' job status the window renders.
  const SlotStatusModel& slot_status() const { return model_; }
  bool configured() const { return flow_.configured(); }
  int work_mode() const { return flow_.work_mode(); }
  std::uint32_t baud_rate() const { return baud_rate_; }
  std::uint32_t start_port_offset() const { return start_port_offset_; }
  int slots_in_use() const { return flow_.slots_in_use(); }
  bool factory() const { return factory_; }
  bool automation() const { return automation_; }
  bool old_jig() const { return old_jig_; }
  std::uint8_t output_mask() const { return output_mask_; }
  QtConsoleSink& sink() { return *sink_; }
  StationLine& station_line() { return *station_line_; }
  DioStation& dio() { return *dio_; }
  CLabel* status_label(int n) const;
  CTextProgressCtrl* progress(int n) const;
  QLabel* clock(int n) const;
  // "P 3  F 1": the slot's passes and failures this session.
  QString session_counts(int n) const;
  // The records list of this station (the window's context menu).
  void ShowStationRecords();
  const HandsetModelTable* model_table() const { return model_table_ ? &*model_table_ : nullptr; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void CreateControls();
  void CreateSlotRow(int n, int y);
  template <typename T>
  T* Add(int id, const QString& caption, int x, int y, int w, int h);

  // Configuration flow.
  void SelectPlatform(int index);
  void OnApplyPf();
  void OnChangePf();
  void OnOpen();
  void OnApplyArea();
  void OnChangeArea();
  void OnApplyCfg();
  void OnChangeCfg();
  // Every control the flow decides: shown, enabled, checked, captions.
  void RenderFlow();
  void ShowReservedRegions();
  void TakeControlValues();

  // Slots.
  // Prepares slot n's worker for its next job: kBusy (nothing done) while
  // its job runs; kRefused, with the core's answer in `refusal`, when the
  // core will not prepare it.
  enum class Prepared { kYes, kBusy, kRefused };
  Prepared PrepareSlot(int n, LoadResult* refusal = nullptr);
  ConsoleFlow::SlotMask BusyWorkers() const;
  void TakeSlotAction(int n, SlotAction action);
  void StartSlot(int n);
  void StopSlot(int n);
  void OnGoButton(int n);
  void OnDownloadAll();
  void OnPortCheck(int n, bool checked);
  void OnSelectAll();
  void AfterToggle();
  void ShowReady(int n);
  // The job of slot n ended (the model has its result).
  void ShowResult(int n, JobEnd end);
  int SlotOf(std::uint32_t slot_index) const;
  // A failure that is no job's (a refused image, a refused preparation):
  // the bar only, nothing of the slot's state.
  void ShowFailureText(int n, const QString& text);
  void RefreshClock(int n, bool always);
  void SetStatus(int n, const QString& text, const QColor& background);

  // Options and modes.
  void OnUserDataErase(bool checked);
  void OnPowerControl();
  void OnSoundPause(bool checked);
  void OnLcaMode();
  void OnManMode();
  void OnAutoMode();
  void OnTimer();
  void RewriteOutputMask();
  void OnInputEdges(std::uint8_t rising, std::uint8_t falling);

  // Log view.
  void OnTabChanged(int index);
  void ShowSlotLog(int n);

  // Leaving.
  void OnExitProg();
  bool ShutDownWorkers();
  void SaveFlashFileSelection();

  std::int64_t Now() const;
  ConsolePrompt& prompt();

  Options options_;
  std::unique_ptr<ConsolePrompt> own_prompt_;
  // The core's station: the settings record, what the workers share, and
  // the eight workers (given at start-up, prepared at "Apply CFG").
  std::unique_ptr<Station> station_;
  DownloadSettings* const settings_;
  WorkerSharedState& shared_;
  std::optional<HandsetModelTable> model_table_;
  std::unique_ptr<ServiceNvmReset> nvm_reset_;
  std::array<CTorvaneThread*, kConsoleSlots> workers_{};
  std::unique_ptr<QtConsoleSink> sink_;
  std::unique_ptr<StationLine> station_line_;
  std::unique_ptr<PciDioCard> own_card_;
  std::unique_ptr<PortIo> own_ports_;
  std::unique_ptr<ParallelPort> own_parallel_port_;
  std::unique_ptr<ParallelPortRelays> relays_;
  std::unique_ptr<DioStation> dio_;
  std::unique_ptr<ConsoleRecords> records_;
  // What each slot's job does and how the session's jobs ended.
  SlotStatusModel model_;
  std::array<PortSlot, kConsoleSlots> slots_;
  std::vector<std::string> platform_names_;

  // Console state.
  ConsoleFlow flow_;
  bool factory_ = true;
  bool old_jig_ = false;
  bool automation_ = true;
  int board_type_ = 1;
  std::uint32_t os_family_ = 2;
  std::uint32_t baud_rate_ = 115200;
  std::uint32_t start_port_offset_ = 4;
  std::uint32_t power_model_ = 1;
  bool pause_ = false;
  bool user_data_erase_ = false;
  bool trace_debug_ = false;
  std::uint8_t output_mask_ = 0;
  // The firmware image the edit shows: loaded now, or empty.
  QString flash_file_;
  // Where the file dialog opens: the folder of the file last chosen.
  QString flash_folder_;
  bool shut_down_ = false;
  // The log view shows slot `log_view_slot_`'s text up to its last line.
  bool log_view_current_ = false;

  QTimer timer1_;
  QTimer timer2_;

  // Controls.
  QComboBox* hw_platform_ = nullptr;
  QPushButton* apply_pf_ = nullptr;
  QPushButton* change_pf_ = nullptr;
  QLineEdit* flash_file_edit_ = nullptr;
  QPushButton* open_ = nullptr;
  QListWidget* area_list_ = nullptr;
  QLabel* model_match_ = nullptr;  // which model table row the platform took
  QLineEdit* area_start_ = nullptr;
  QLineEdit* area_end_ = nullptr;
  QPushButton* apply_area_ = nullptr;
  QPushButton* change_area_ = nullptr;
  QComboBox* start_port_ = nullptr;
  QComboBox* pwr_model_ = nullptr;
  QComboBox* baud_ = nullptr;
  QCheckBox* power_control_box_ = nullptr;
  QCheckBox* different_only_ = nullptr;
  QCheckBox* user_data_erase_box_ = nullptr;
  QCheckBox* save_log_ = nullptr;
  QCheckBox* verify_mode_ = nullptr;
  QCheckBox* verify_after_ = nullptr;
  QCheckBox* trace_debug_box_ = nullptr;
  QPushButton* apply_cfg_ = nullptr;
  QPushButton* change_cfg_ = nullptr;
  QPushButton* select_all_ = nullptr;
  QPushButton* sound_pause_ = nullptr;
  QPushButton* auto_mode_ = nullptr;
  QPushButton* man_mode_ = nullptr;
  QPushButton* lca_mode_ = nullptr;
  QPushButton* download_all_ = nullptr;
  QPushButton* exit_prog_ = nullptr;
  QTabBar* log_tabs_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  CLabel* mode_label_ = nullptr;
  std::array<QCheckBox*, kConsoleSlots> port_checks_{};
  std::array<QPushButton*, kConsoleSlots> go_buttons_{};
  std::array<CTextProgressCtrl*, kConsoleSlots> progress_{};
  std::array<QLabel*, kConsoleSlots> clocks_{};
  std::array<CLabel*, kConsoleSlots> status_{};
  std::array<QLabel*, kConsoleSlots> counts_{};
};

}  // namespace torvane::console
