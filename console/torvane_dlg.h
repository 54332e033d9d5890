#pragma once
// The operator console's Qt window: the controls of the station's console
// with their ids, drawn as the console session (console_core/) tells it.
// Every rule (configuration flow, slots, modes, log view, leaving) is the
// session's; the window creates the controls, hands each click to the
// session and carries out what the session asks of a window (ConsoleHost).
//
// Threads: everything here runs on the window's thread. Workers reach the
// session through its posted sink (queued calls and sent log lines); station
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
#include <unordered_map>

#include "console/scroll_dialog.h"
#include "console_core/console_host.h"
#include "console_core/console_session.h"
#include "console_core/console_layout.h"
#include "console_core/control_ids.h"

class QLabel;
class QPlainTextEdit;
class QTabBar;

namespace torvane::console {

class CLabel;
class CTextProgressCtrl;
class ConsolePrompt;
class ModeSettingDialog;

class CTorvaneDlg : public ScrollDialog, public ConsoleSink, public ConsoleHost {
  Q_OBJECT

 public:
  struct Options : ConsoleSession::Options {
    // Message boxes and the file dialog; null: the window's own.
    ConsolePrompt* prompt = nullptr;
    // Runs the Mode Setting dialog and returns its result; null: exec().
    std::function<int(ModeSettingDialog&)> run_mode_dialog;
  };

  explicit CTorvaneDlg(Options options, QWidget* parent = nullptr);
  ~CTorvaneDlg() override;

  // The start-up sequence (the session's): false, with a message shown,
  // when the program directory cannot serve a station.
  bool Startup();

  // The workers' reports, on the window's thread: the session takes them.
  void Progress(JobRef job, std::uint32_t percent) override;
  void StageStarted(JobRef job, JobStage stage) override;
  void WriteStepStarted(JobRef job) override;
  void NvmPhaseChanged(JobRef job, NvmPhase phase) override;
  void JobSucceeded(JobRef job) override;
  void JobStopped(JobRef job) override;
  void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                 const JobFailure& failure) override;
  void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) override;
  void SendLogLine(JobRef job, std::string_view text) override;
  void JobOver(JobRef job) override { session_->JobOver(job); }

  // The operator's GO/Stop toggle of slot n.
  void ToggleSlot(int n) { session_->ToggleSlot(n); }

  // State for tests and the station hardware code.
  ConsoleSession& session() { return *session_; }
  PortSlot& slot(int n) { return session_->slot(n); }
  DownloadSettings& settings() { return session_->settings(); }
  WorkerSharedState& shared() { return session_->shared(); }
  ConsoleFlow& flow() { return session_->flow(); }
  const ConsoleFlow& flow() const { return session_->flow(); }
  const SlotStatusModel& slot_status() const { return session_->slot_status(); }
  bool configured() const { return session_->configured(); }
  int work_mode() const { return session_->work_mode(); }
  std::uint32_t baud_rate() const { return session_->baud_rate(); }
  std::uint32_t start_port_offset() const { return session_->start_port_offset(); }
  int slots_in_use() const { return session_->slots_in_use(); }
  bool factory() const { return session_->factory(); }
  bool automation() const { return session_->automation(); }
  bool old_jig() const { return session_->old_jig(); }
  std::uint8_t output_mask() const { return session_->output_mask(); }
  PostedConsoleSink& sink() { return session_->sink(); }
  StationLine& station_line() { return session_->station_line(); }
  DioStation& dio() { return session_->dio(); }
  const HandsetModelTable* model_table() const { return session_->model_table(); }
  CLabel* status_label(int n) const { return status_[static_cast<std::size_t>(n - 1)]; }
  CTextProgressCtrl* progress(int n) const { return progress_[static_cast<std::size_t>(n - 1)]; }
  QLabel* clock(int n) const { return clocks_[static_cast<std::size_t>(n - 1)]; }
  // "P 3  F 1": the slot's passes and failures this session.
  QString session_counts(int n) const;
  // The records list of this station (the window's context menu).
  void ShowStationRecords();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void CreateControls();
  // The widget for the layout's control `c`, at its place (for a bar, the
  // bar inside its frame).
  QWidget* CreateControl(const ConsoleControl& c);
  void ConnectControls();
  QWidget* Control(int id) const;
  ConsolePrompt& prompt();

  // ConsoleHost: the session calls these.
  void ShowControl(int id, bool shown) override;
  void EnableControl(int id, bool enabled) override;
  void SetControlText(int id, const std::string& text) override;
  void CheckControl(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetComboItems(int id, const std::vector<std::string>& items) override;
  void SetComboIndex(int id, int index) override;
  int ComboIndex(int id) const override;
  void SetListLines(int id, const std::vector<std::string>& lines) override;
  void SetBar(int n, const BarLook& look) override;
  void SetStatus(int n, const LabelLook& look) override;
  void SetModeLabel(const LabelLook& look) override;
  void SetModelMatch(const std::string& text, bool warning) override;
  void SetRecipeCaption(const std::string& text) override;
  void SetLogText(const std::string& text) override;
  void AppendLogLine(const std::string& line) override;
  int CurrentLogTab() const override;
  void Message(const std::string& text) override;
  bool OkCancel(const std::string& text) override;
  bool YesNo(const std::string& text, bool stop_icon) override;
  ChosenFile ChooseFlashFile(const std::string& start_dir) override;
  std::string AskText(const std::string& question, const std::string& initial) override;
  ModeSettingAnswer RunModeSetting() override;
  std::string RememberedFlashFile() override;
  void RememberFlashFile(const std::string& display) override;
  void Post(std::function<void()> work) override;
  void StartTimer(int timer, std::chrono::milliseconds period) override;
  void StopTimer(int timer) override;
  void RunLater(std::chrono::milliseconds delay, std::function<void()> work) override;
  void CloseWindow() override;

  Options options_;
  std::unique_ptr<ConsolePrompt> own_prompt_;
  bool closing_ = false;
  QTimer timer1_;
  QTimer timer2_;

  // Controls: every one with an id, and the ones the window itself talks to.
  std::unordered_map<int, QWidget*> controls_;
  QLabel* model_match_ = nullptr;  // which model table row the platform took
  QTabBar* log_tabs_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  CLabel* mode_label_ = nullptr;
  std::array<CTextProgressCtrl*, kConsoleSlots> progress_{};
  std::array<QLabel*, kConsoleSlots> clocks_{};
  std::array<CLabel*, kConsoleSlots> status_{};

  // Last: made once the controls exist, gone before them.
  std::unique_ptr<ConsoleSession> session_;
};

}  // namespace torvane::console
