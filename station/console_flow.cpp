#include "station/console_flow.h"

namespace torvane {

void ConsoleFlow::SelectPlatform() {
  if (!platform_choice_enabled()) return;
  image_loaded_ = false;
}

void ConsoleFlow::ApplyPf(bool ok) {
  if (!apply_pf_enabled()) return;
  // The platform step empties the image buffer before it can fail.
  image_loaded_ = false;
  platform_applied_ = ok;
}

void ConsoleFlow::ChangePf() {
  if (!change_pf_enabled()) return;
  platform_applied_ = false;
}

void ConsoleFlow::Open(OpenOutcome outcome) {
  if (!open_enabled()) return;
  image_loaded_ = outcome == OpenOutcome::kLoaded;
}

void ConsoleFlow::ApplyArea() {
  if (!area_buttons_enabled()) return;
  area_applied_ = true;
}

void ConsoleFlow::ChangeArea() {
  if (!area_buttons_enabled()) return;
  area_applied_ = false;
}

bool ConsoleFlow::ApplyCfg(bool prepared, bool lca_available) {
  if (!apply_cfg_enabled() || !prepared) return configured_;
  lca_available_ = lca_available;
  configured_ = true;
  return true;
}

bool ConsoleFlow::ChangeCfg(bool any_worker_busy) {
  if (!configured_ || any_worker_busy) return !configured_;
  // A job end still on its way would land in an unconfigured console.
  for (const Slot& s : slots_) {
    if (s.running || s.stopping) return false;
  }
  configured_ = false;
  return true;
}

void ConsoleFlow::PortCheck(int n, bool on) {
  if (!Valid(n) || !slot(n).box_enabled) return;
  slot(n).port_used = on;
}

void ConsoleFlow::SelectAll() {
  for (Slot& s : slots_) s.port_used = true;
}

bool ConsoleFlow::MayStart(int n, bool worker_busy) const { return StartRefusal(n, worker_busy).empty(); }

std::string ConsoleFlow::StartRefusal(int n, bool worker_busy) const {
  if (!Valid(n)) return "no such slot";
  const Slot& s = slot(n);
  if (!configured_) return "the console is not configured (Apply CFG)";
  if (!image_ready()) return "no image is ready for the platform";
  if (!s.port_used) return "PORT" + std::to_string(n) + " is not checked";
  if (s.running) return "the slot's job runs";
  // A stopped slot starts again only once its job's end has come in.
  if (s.stopping) return "the slot's stopped job has not ended yet";
  if (worker_busy) return "the slot's worker is still busy";
  return {};
}

void ConsoleFlow::StartNotTaken(int n) {
  if (!Valid(n)) return;
  Slot& s = slot(n);
  s.running = false;
  s.stopping = false;
  s.box_enabled = true;
}

void ConsoleFlow::Start(int n) {
  Slot& s = slot(n);
  s.running = true;
  s.stopping = false;
  s.box_enabled = false;
  s.jig_started = false;
}

void ConsoleFlow::Stop(int n) {
  Slot& s = slot(n);
  s.running = false;
  s.stopping = true;
  s.box_enabled = true;
}

SlotAction ConsoleFlow::Go(int n, bool worker_busy) {
  if (!Valid(n) || !slot(n).port_used) return SlotAction::kNone;
  if (slot(n).running) {
    // An idle worker under a running slot has ended its job; the result is
    // on its way and ends the slot.
    if (!worker_busy) return SlotAction::kNone;
    Stop(n);
    return SlotAction::kStop;
  }
  if (!MayStart(n, worker_busy)) return SlotAction::kNone;
  Start(n);
  return SlotAction::kStart;
}

ConsoleFlow::SlotMask ConsoleFlow::DownloadAll(SlotMask busy_workers) {
  SlotMask started = 0;
  for (int n = 1; n <= kSlots; ++n) {
    const SlotMask bit = static_cast<SlotMask>(1u << (n - 1));
    if (!MayStart(n, (busy_workers & bit) != 0)) continue;
    Start(n);
    started = static_cast<SlotMask>(started | bit);
  }
  return started;
}

SlotAction ConsoleFlow::JigStart(int n, bool worker_busy, bool paused, std::string* why) {
  std::string refusal;
  if (mode_ != kAutoMode) {
    refusal = "the console is not in Auto. Mode";
  } else if (paused) {
    refusal = "SOUND ON && PAUSE is engaged";
  } else {
    refusal = StartRefusal(n, worker_busy);
  }
  if (!refusal.empty()) {
    if (why != nullptr) *why = std::move(refusal);
    return SlotAction::kNone;
  }
  Start(n);
  slot(n).jig_started = true;
  return SlotAction::kStart;
}

ConsoleFlow::EdgeActions ConsoleFlow::InputEdges(SlotMask rising, SlotMask falling, SlotMask busy_workers) {
  EdgeActions actions;
  if (!configured_ || mode_ != kLcaMode) return actions;
  for (int n = 1; n <= kSlots; ++n) {
    const SlotMask bit = static_cast<SlotMask>(1u << (n - 1));
    const bool busy = (busy_workers & bit) != 0;
    if ((rising & bit) != 0 && MayStart(n, busy)) {
      Start(n);
      actions.start = static_cast<SlotMask>(actions.start | bit);
    } else if ((rising & bit) != 0 && busy && slot(n).running) {
      // The input runs the operator's toggle: a handset seated again in a
      // running position stops its job.
      Stop(n);
      actions.stop = static_cast<SlotMask>(actions.stop | bit);
    } else if ((falling & bit) != 0 && busy && slot(n).running) {
      Stop(n);
      actions.stop = static_cast<SlotMask>(actions.stop | bit);
    }
  }
  return actions;
}

ConsoleFlow::EndReport ConsoleFlow::JobEnded(int n, JobEnd end) {
  if (!Valid(n)) return {};
  Slot& s = slot(n);
  s.running = false;
  s.stopping = false;
  // In "Auto. Mode" the position stays the jig's: its box is not the
  // operator's to change after a job.
  s.box_enabled = mode_ != kAutoMode;
  EndReport report;
  report.pulse_lamp = mode_ == kLcaMode;
  report.report_to_jig = mode_ == kAutoMode || s.jig_started;
  s.jig_started = false;
  report.passed = end == JobEnd::kSucceeded;
  return report;
}

bool ConsoleFlow::SetWorkMode(WorkMode mode) {
  if (mode == kLcaMode && mode_ != kLcaMode && !lca_mode_enabled()) return false;
  mode_ = mode;
  // The jig and the supply share the station line: no power control with
  // the jig.
  if (mode == kAutoMode && power_control_) TogglePowerControlValue();
  return true;
}

void ConsoleFlow::TogglePowerControl() {
  if (power_control_enabled()) TogglePowerControlValue();
}

void ConsoleFlow::TogglePowerControlValue() {
  power_control_ = !power_control_;
  // Toggles counted before belong to another run of the option: left in
  // the count they would bring the power-on sequence early.
  power_on_count_ = 0;
}

bool ConsoleFlow::CountPowerOnToggle() {
  if (!power_control_) return false;
  ++power_on_count_;
  const int in_use = slots_in_use();
  // A box unchecked since the count began lowers the target below the
  // count: that is a target met, not one to count past.
  if (in_use > 0 && power_on_count_ < static_cast<std::uint32_t>(in_use)) return false;
  power_on_count_ = 0;
  return in_use > 0;
}

bool ConsoleFlow::CountPowerRequest(std::uint32_t waiting_count) {
  ++power_request_count_;
  if (waiting_count > 0 && power_request_count_ < waiting_count) return false;
  power_request_count_ = 0;
  return waiting_count > 0;
}

int ConsoleFlow::slots_in_use() const {
  int count = 0;
  for (const Slot& s : slots_) count += s.port_used ? 1 : 0;
  return count;
}

ConsoleFlow::SlotMask ConsoleFlow::port_used_mask() const {
  SlotMask mask = 0;
  for (int n = 1; n <= kSlots; ++n) {
    if (slot(n).port_used) mask = static_cast<SlotMask>(mask | (1u << (n - 1)));
  }
  return mask;
}

bool ConsoleFlow::go_enabled(int n) const {
  if (!Valid(n)) return false;
  const Slot& s = slot(n);
  // After a stop request GO waits for the job's end: a second press would
  // start the slot over the worker still winding down.
  return configured_ && s.port_used && !s.stopping;
}

std::string ConsoleFlow::go_caption(int n) const {
  return (running(n) ? "Stop" : "GO") + std::to_string(n);
}

}  // namespace torvane
