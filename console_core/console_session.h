#pragma once
// The operator console without a window: the start-up sequence, the
// configuration flow, the port slots, the work modes and their polls, the
// log view and leaving, over the core's station and workers. Every rule of
// the console lives here (the configuration rules in ConsoleFlow, the slots'
// job texts in SlotStatusModel, their bars and labels in SlotLooks, the
// configuration steps' decisions in configuration_steps.h, each mode's poll
// in work_mode_polls.h); a window (Qt, Win32) creates its controls
// with the ids of control_ids.h, implements ConsoleHost, and hands each
// click to the session's handler below. The session tells the window what to
// show through the host.
//
// The session's handlers by concern: start-up, the slots, the workers'
// reports, the log view and leaving in console_session.cpp; the
// configuration steps in console_session_configuration.cpp; the options,
// work modes and their polls in console_session_modes.cpp.
//
// The session is the ConsoleSink that the workers' reports reach on the
// window's thread (through PostedConsoleSink, which it owns).
//
// Threads: the window's thread only, except where said.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console_core/console_host.h"
#include "console_core/control_ids.h"
#include "console_core/mode_setting.h"
#include "console_core/port_slot.h"
#include "console_core/slot_looks.h"
#include "job/model_table.h"
#include "job/slot_status.h"
#include "job/streak_alarm.h"
#include "platform/console_sink.h"
#include "platform/operator_prompt.h"
#include "station/console_flow.h"
#include "station/jig_link.h"

namespace torvane {
class CTorvaneThread;
class JobStep;
class ParallelPort;
class ParallelPortRelays;
class PciDioCard;
class PortIo;
class ServiceNvmReset;
class Station;
class WorkerSharedState;
struct DownloadSettings;
struct LoadResult;
}  // namespace torvane

namespace torvane::console {

class ConsoleRecipe;
class ConsoleRecords;
class DioStation;
class PostedConsoleSink;
class StationLine;

// A slot as the console shows it, copied for readers on other threads (the
// station monitor).
struct PublishedSlot {
  std::string port;  // "COM5" or the device path
  SlotStatus status;
  // The last NVM phase the slot's job reported; unset before one did.
  std::optional<NvmPhase> nvm_phase;
};

// The station's facts for the same readers.
struct PublishedStation {
  std::string station;   // the name in the job records
  std::string platform;  // the applied platform section, or empty
  std::uint32_t image_crc = 0;
  // The session's job records, which live as long as the session; null
  // until start-up has read where they go.
  const ConsoleRecords* records = nullptr;
  std::vector<PublishedSlot> slot_states;  // slot 1 first
};

class ConsoleSession : public ConsoleSink, private OperatorPrompt {
 public:
  struct Options {
    std::string program_dir;  // definition files, loaders, port logs
    // Milliseconds of a monotonic clock; null: the steady clock.
    std::function<std::int64_t()> now_ms;
    // Where the file dialog starts when no file was chosen yet; empty: the
    // folder of the remembered flash load file, else the program directory.
    std::string image_dir;
    // The sink the workers report to; null: the session's posted sink. A
    // wrapper that forwards to sink() (measurements).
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
    // Failures in a row on one slot that raise its alarm beside the slot
    // (and in its log); 0 never.
    std::uint32_t streak_alarm = kDefaultStreakAlarm;
    // Stands in for the download in every worker; null: the real one.
    JobStep* job_step = nullptr;
    // Told of every job end the session acts on (once per job, on the
    // window's thread), with what the lamps and the jig were told of it.
    std::function<void(int n, std::uint32_t job, JobEnd end, const ConsoleFlow::EndReport& report)> job_ended;
    // The signed line recipe (--recipe) every configuration must match, and
    // the folder of the public keys it must be signed with (--trusted-keys;
    // empty: the program directory's trusted-keys/, else the
    // installation's). Empty: no recipe.
    std::string recipe;
    std::string trusted_keys;
  };

  // The window exists with its controls; nothing is shown or started yet.
  ConsoleSession(ConsoleHost& host, Options options);
  // Shuts the workers down (if "Exit Prog" did not), remembers the flash
  // load file, stops the station line and the digital I/O.
  ~ConsoleSession() override;
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // The start-up sequence: title-free parts of it (the window sets its own
  // title, kWindowTitle), platforms, model table, Mode Setting dialog, board
  // detection, defaults, workers. False (with a message shown) when the
  // program directory cannot serve a station.
  bool Startup();

  // --- the controls' handlers ---
  void OnSelectPlatform(int index);  // "HW Platform" entry chosen
  void OnApplyPf();
  void OnChangePf();
  void OnOpen();
  void OnApplyArea();
  void OnChangeArea();
  void OnApplyCfg();
  void OnChangeCfg();
  void OnGoButton(int n);
  void OnDownloadAll();
  void OnPortCheck(int n, bool checked);
  void OnSelectAll();
  void OnUserDataErase(bool checked);
  void OnPowerControl();
  void OnSoundPause(bool checked);
  void OnTraceDebug(bool checked);
  void OnLcaMode();
  void OnManMode();
  void OnAutoMode();
  void OnTabChanged(int index);  // 0..7
  // Timer 1 or 2 ticked.
  void OnTimer();
  // "Exit Prog" and the window's close box: asks when jobs run; true when
  // the window closes (the session has shut the workers down and called
  // ConsoleHost::CloseWindow).
  bool OnExitProg();

  // The operator's GO/Stop toggle of slot n (what GOn does once its worker
  // is prepared).
  void ToggleSlot(int n);
  // The jig's "ST" for position k as it reaches this thread: the start is
  // decided here, and only a start taken here may be acknowledged "OK".
  JigLink::StartDecision DecideJigStart(int k);
  // One pass of the digital inputs as it reaches this thread (read on the
  // DIO thread, acted on under the mode of now).
  void OnInputEdges(std::uint8_t rising, std::uint8_t falling);

  // --- the workers' reports, on the window's thread ---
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
  // No more reports of the job come: the monitor may count it.
  void JobOver(JobRef job) override;
  // The status label says " RETRY 2/5 " while a step is tried again, and
  // the slot's log view why; the stage's text comes back when it is over.
  void RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) override;

  // --- state, for the window, tests and the station hardware code ---
  PortSlot& slot(int n) { return slots_[static_cast<std::size_t>(n - 1)]; }
  DownloadSettings& settings();
  WorkerSharedState& shared();
  Station& station() { return *station_; }
  // The configuration flow. Tests may drive it apart from the window to
  // stage states the window cannot reach by clicks.
  ConsoleFlow& flow() { return flow_; }
  const ConsoleFlow& flow() const { return flow_; }
  const SlotStatusModel& slot_status() const { return model_; }
  bool configured() const { return flow_.configured(); }
  int work_mode() const { return flow_.work_mode(); }
  std::uint32_t baud_rate() const { return baud_rate_; }
  std::uint32_t start_port_offset() const { return start_port_offset_; }
  int slots_in_use() const { return flow_.slots_in_use(); }
  bool factory() const { return choices_.factory; }
  bool automation() const { return choices_.automation; }
  bool old_jig() const { return choices_.old_jig; }
  std::uint8_t output_mask() const { return output_mask_; }
  PostedConsoleSink& sink() { return *sink_; }
  StationLine& station_line() { return *station_line_; }
  DioStation& dio() { return *dio_; }
  // Null when the records are off or not built in.
  ConsoleRecords* records() { return records_.get(); }
  // The recipe in force or not; null before start-up.
  const ConsoleRecipe* recipe() const { return recipe_.get(); }
  const HandsetModelTable* model_table() const { return model_table_ ? &*model_table_ : nullptr; }
  const std::vector<std::string>& platform_names() const { return platform_names_; }
  // The flash load file the edit shows (loaded now), or empty.
  const std::string& flash_file() const { return flash_file_; }
  const LabelLook& status_look(int n) const { return looks_.label(static_cast<std::size_t>(n - 1)); }
  const BarLook& bar_look(int n) const { return looks_.bar(static_cast<std::size_t>(n - 1)); }
  // The slots and the station's facts as of the window's last change. From
  // any thread.
  PublishedStation Published() const;

  // The prompt the core asks through (workers, card library, station line):
  // from any thread, answered on the window's thread.
  OperatorPrompt& core_prompt() { return *this; }

 private:
  // OperatorPrompt, for the core.
  void ShowMessage(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;

  // The start-up's steps, in their order.
  void ShowPlatformButtons();
  void ReadProgramDir();
  bool LoadRecipe();
  bool ReadPlatforms();
  void TakeSystemDefaults();
  void AskModeSetting();
  void OpenSupplyRelays();
  void ShowDefaultChoices();
  void AddSlotWorkers();

  // Every control the flow decides: shown, enabled, checked, captions.
  void RenderFlow();
  void ShowReservedRegions();
  void TakeControlValues();

  enum class Prepared { kYes, kBusy, kRefused };
  // Prepares slot n's worker for its next job: kBusy (nothing done) while
  // its job runs; kRefused, with the core's answer in `refusal`, when the
  // core will not prepare it.
  Prepared PrepareSlot(int n, LoadResult* refusal = nullptr);
  ConsoleFlow::SlotMask BusyWorkers() const;
  bool WorkerBusy(int n) const;
  void TakeSlotAction(int n, SlotAction action);
  // False when the worker did not take the start (the flow is told).
  bool StartSlot(int n);
  // A line into slot n's log text (and the log view when it shows it).
  void AppendLog(int n, std::string_view text);
  void StopSlot(int n);
  void AfterToggle();
  void RewriteOutputMask();
  void ShowReady(int n);
  // The job of slot n ended (the model has its result).
  void ShowResult(int n, JobEnd end);
  // A failure that is no job's (a refused image, a refused preparation):
  // the bar only, nothing of the slot's state.
  void ShowFailureText(int n, const std::string& text);
  // The failure-streak alarm beside slot n, raised or (after a pass) ended.
  void ShowStreak(int n);
  void RefreshClock(int n, bool always);
  // Shows what a change of slot n's looks touched.
  void Show(int n, LookChange change);
  int SlotOf(JobRef job) const;
  void ShowSlotLog(int n);
  bool ShutDownWorkers();
  void SaveFlashFileSelection();
  std::int64_t Now() const;

  ConsoleHost& host_;
  Options options_;
  // The core's station: the settings record, what the workers share, and
  // the eight workers (given at start-up, prepared at "Apply CFG").
  std::unique_ptr<Station> station_;
  std::optional<HandsetModelTable> model_table_;
  std::unique_ptr<ServiceNvmReset> nvm_reset_;
  std::array<CTorvaneThread*, kConsoleSlots> workers_{};
  std::unique_ptr<PostedConsoleSink> sink_;
  std::unique_ptr<StationLine> station_line_;
  std::unique_ptr<PciDioCard> own_card_;
  std::unique_ptr<PortIo> own_ports_;
  std::unique_ptr<ParallelPort> own_parallel_port_;
  std::unique_ptr<ParallelPortRelays> relays_;
  std::unique_ptr<DioStation> dio_;
  std::unique_ptr<ConsoleRecords> records_;
  std::unique_ptr<ConsoleRecipe> recipe_;
  SlotStatusModel model_;
  std::array<PortSlot, kConsoleSlots> slots_;
  SlotLooks looks_;
  std::vector<std::string> platform_names_;
  // The copies Published() hands out, each taken where what it copies
  // changed, on the window's thread: the whole station at start-up, the
  // station's facts and the slots' ports after the flow's changes, one
  // slot after its reports (the statuses change nowhere else).
  void PublishAll();
  void PublishFacts();
  void PublishSlot(std::size_t i);
  std::string PublishedPort(std::size_t i) const;
  std::unique_ptr<StreakAlarm> streak_alarm_;
  std::array<std::optional<NvmPhase>, kConsoleSlots> nvm_phase_{};
  mutable std::mutex published_mutex_;
  PublishedStation published_;

  ConsoleFlow flow_;
  // As Mode Setting left them.
  StartupChoices choices_;
  int board_type_ = 1;
  std::uint32_t os_family_ = 2;
  std::uint32_t baud_rate_ = 115200;
  std::uint32_t start_port_offset_ = 4;
  std::uint32_t power_model_ = 1;
  bool pause_ = false;
  bool user_data_erase_ = false;
  bool trace_debug_ = false;
  std::uint8_t output_mask_ = 0;
  std::string flash_file_;
  // Where the file dialog opens: the folder of the file last chosen.
  std::string flash_folder_;
  bool shut_down_ = false;
  // The log view shows the current tab's text up to its last line.
  bool log_view_current_ = false;
};

}  // namespace torvane::console
