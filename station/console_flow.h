#pragma once
// The operator console's configuration flow and slot rules, without a
// window: what the operator has applied, which PORTn boxes are checked,
// which slots run, who may start or stop a slot, what each control shows,
// and the two power counts. A front end hands it the operator's actions and
// the workers' reports and renders what it answers; it never decides a
// start or a stop on its own.
//
// The rule the rest serves: a slot's worker is started only while the
// console is configured, the slot's PORTn box is checked, its worker is
// idle, and the firmware image was opened for the platform and reserved
// regions now applied. The jig's start requests only ever start an idle
// slot; the operator's GO and the digital inputs run the toggle (a rising
// input starts an idle slot and stops a running one; a falling one stops a
// running job).
//
// Slots are numbered 1..kSlots; a number outside that range is refused.
//
// Threads: the front end's thread only.

#include <array>
#include <cstdint>
#include <string>

#include "platform/console_sink.h"

namespace torvane {

// Who starts the slots: the digital inputs, the operator alone, the jig.
enum WorkMode : int { kLcaMode = 0, kManMode = 1, kAutoMode = 2 };

// What a start or stop request comes to; the front end carries it out.
enum class SlotAction { kNone, kStart, kStop };

enum class OpenOutcome {
  kLoaded,     // read, and the settings record holds it ready to download
  kFailed,     // refused: the buffer holds whatever was read before the error
  kCancelled,  // the file dialog was left without a file
};

class ConsoleFlow {
 public:
  static constexpr int kSlots = 8;
  // Bit n-1 stands for slot n.
  using SlotMask = std::uint8_t;

  // --- the configuration, in the operator's order ---

  // A platform chosen in "HW Platform": the model table replaces the
  // reserved regions, so an image opened before is not the one to download.
  void SelectPlatform();
  // "Apply PF". Whatever the outcome the platform step has laid out empty
  // buffers: the image must be opened again.
  void ApplyPf(bool ok);
  void ChangePf();
  // "OPEN"; kLoaded only when the settings record now holds the image ready.
  void Open(OpenOutcome outcome);
  void ApplyArea();
  void ChangeArea();
  // "Apply CFG": `prepared` when the operator went on past the erase question
  // and every worker took its configuration; `lca_available` when the
  // board's digital I/O can serve "LCA Mode". True when now configured.
  bool ApplyCfg(bool prepared, bool lca_available);
  // "Change CFG", refused while a worker is busy (`any_worker_busy`) or a
  // started slot's job end has not come in. True when now unconfigured.
  bool ChangeCfg(bool any_worker_busy);

  // --- PORTn boxes ---

  // The box of slot n clicked to `on`; refused while the box is disabled.
  void PortCheck(int n, bool on);
  // "Select ALL": every box checked, configured or not.
  void SelectAll();

  // --- start and stop requests; `worker_busy`: the slot's worker is not idle ---

  // The operator's toggle (GOn): starts an idle slot, stops a running one.
  SlotAction Go(int n, bool worker_busy);
  // "Download All": the slots it starts (checked, idle, idle worker).
  SlotMask DownloadAll(SlotMask busy_workers);
  // The jig's "ST" for position n, decided when it is handled: starts an
  // idle slot, never stops one, and only in "Auto. Mode" while configured
  // and not paused (`paused`: "SOUND ON && PAUSE"). `why`, when given, is
  // filled with the reason of a refusal.
  SlotAction JigStart(int n, bool worker_busy, bool paused, std::string* why = nullptr);
  // Why slot n may not start now (a sentence for the log); empty when it may.
  std::string StartRefusal(int n, bool worker_busy) const;
  // The worker did not take a start the flow allowed (it was claimed
  // meanwhile): the slot is idle again.
  void StartNotTaken(int n);
  // One pass of the digital inputs: a handset seated (rising) starts its idle
  // slot or stops a running one, as GO does; one taken out (falling) during
  // its job stops it. Nothing unless configured and in "LCA Mode" when the
  // pass is handled (the inputs may have been read under another mode).
  struct EdgeActions {
    SlotMask start = 0;
    SlotMask stop = 0;
  };
  EdgeActions InputEdges(SlotMask rising, SlotMask falling, SlotMask busy_workers);

  // --- the workers' reports ---

  // The job's result reached the console: the slot is idle again. What the
  // station hardware is told of it, by work mode. The caller makes sure the
  // end is the slot's current job's, once.
  struct EndReport {
    bool pulse_lamp = false;     // "LCA Mode": the pass or fail lamp
    // "PS" or "FL": in "Auto. Mode", and for every job the jig started
    // whatever the mode now (its "OK" was a promise of one).
    bool report_to_jig = false;
    bool passed = false;         // pass lamp, "PS"
  };
  EndReport JobEnded(int n, JobEnd end);

  // --- modes and options ---

  // False (and nothing changes) for "LCA Mode" while it is disabled.
  bool SetWorkMode(WorkMode mode);
  // "Power Control" clicked: the value flips (refused while disabled).
  void TogglePowerControl();

  // A start or stop was carried out: with "Power Control" on, one more of
  // the power-on count. True when every slot in use has been toggled: the
  // front end runs the power-on sequence (the count starts again).
  bool CountPowerOnToggle();
  // A worker's power request: true when it is the last of the
  // `waiting_count` waiting workers' (the count starts again).
  bool CountPowerRequest(std::uint32_t waiting_count);

  // --- state ---

  bool platform_applied() const { return platform_applied_; }
  bool image_loaded() const { return image_loaded_; }
  bool area_applied() const { return area_applied_; }
  bool configured() const { return configured_; }
  // Platform applied, image opened for it, area applied.
  bool image_ready() const { return platform_applied_ && image_loaded_ && area_applied_; }
  WorkMode work_mode() const { return mode_; }
  bool power_control() const { return power_control_; }
  bool port_used(int n) const { return Valid(n) && slot(n).port_used; }
  bool running(int n) const { return Valid(n) && slot(n).running; }
  // A stop was asked and the job's end has not come in yet.
  bool stopping(int n) const { return Valid(n) && slot(n).stopping; }
  int slots_in_use() const;
  SlotMask port_used_mask() const;
  std::uint32_t power_on_count() const { return power_on_count_; }
  std::uint32_t power_request_count() const { return power_request_count_; }
  // The timer's poll passes (jig, digital inputs) do their work.
  bool polls_active() const { return configured_ && mode_ != kManMode; }

  // --- what the controls show ---

  bool apply_pf_shown() const { return !platform_applied_; }
  bool apply_pf_enabled() const { return !platform_applied_ && !configured_; }
  bool change_pf_shown() const { return platform_applied_; }
  bool change_pf_enabled() const { return platform_applied_ && !configured_; }
  bool platform_choice_enabled() const { return !platform_applied_; }
  bool open_enabled() const { return platform_applied_ && !configured_; }
  bool area_list_enabled() const { return !area_applied_; }
  bool apply_area_shown() const { return !area_applied_; }
  bool change_area_shown() const { return area_applied_; }
  bool area_buttons_enabled() const { return !configured_; }
  bool apply_cfg_shown() const { return !configured_; }
  bool apply_cfg_enabled() const { return image_ready() && !configured_; }
  bool change_cfg_shown() const { return configured_; }
  bool change_cfg_enabled() const { return configured_; }
  // Start port, supply model, baud rate and the options that go to the jobs.
  bool options_enabled() const { return !configured_; }
  bool power_control_enabled() const { return !configured_ && mode_ != kAutoMode; }
  bool download_all_enabled() const { return configured_; }
  bool lca_mode_enabled() const { return configured_ && lca_available_; }
  bool go_enabled(int n) const;
  // "GO<n>", or "Stop<n>" while the slot runs.
  std::string go_caption(int n) const;
  bool port_box_enabled(int n) const { return Valid(n) && slot(n).box_enabled; }

 private:
  struct Slot {
    bool port_used = false;  // PORTn checked
    bool running = false;    // started, no stop asked, no result yet
    bool stopping = false;   // a stop asked, its result not in yet
    bool box_enabled = true;
    bool jig_started = false;  // the running job answered a jig's "ST"
  };

  static bool Valid(int n) { return n >= 1 && n <= kSlots; }
  Slot& slot(int n) { return slots_[static_cast<std::size_t>(n - 1)]; }
  const Slot& slot(int n) const { return slots_[static_cast<std::size_t>(n - 1)]; }
  // The start half of every request: true when slot n may start now.
  bool MayStart(int n, bool worker_busy) const;
  void Start(int n);
  void Stop(int n);
  void TogglePowerControlValue();

  bool platform_applied_ = false;
  bool image_loaded_ = false;
  bool area_applied_ = false;
  bool configured_ = false;
  bool lca_available_ = false;
  WorkMode mode_ = kManMode;
  bool power_control_ = false;
  // Toggles under "Power Control" towards the power-on sequence, and the
  // waiting workers' power requests: two counts that never feed each other.
  std::uint32_t power_on_count_ = 0;
  std::uint32_t power_request_count_ = 0;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace torvane
