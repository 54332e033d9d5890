// The console session's options and work modes: "User Data Erase", "Power
// Control", "SOUND ON && PAUSE", "LCA Mode" / "Man. Mode" / "Auto. Mode",
// and the polls timer 1 runs under them (the digital inputs, the jig).

#include <string>

#include "console_core/console_session.h"
#include "console_core/dio_station.h"
#include "console_core/station_line.h"
#include "console_core/work_mode_polls.h"
#include "platform/text.h"

namespace torvane::console {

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
  host_.StartTimer(1, PollOf(kLcaMode).period);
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
  host_.StartTimer(1, PollOf(kAutoMode).period);
}

void ConsoleSession::RewriteOutputMask() {
  output_mask_ = flow_.port_used_mask();
  dio_->WriteInUseMask(true, output_mask_);
}

void ConsoleSession::OnTimer() {
  if (!flow_.polls_active()) return;
  switch (PollOf(flow_.work_mode()).kind) {
    case PollKind::kInputs:
      dio_->InputPass([this](std::uint8_t rising, std::uint8_t falling) { OnInputEdges(rising, falling); });
      return;
    case PollKind::kJig:
      // The jig's "ST" is decided here, when it arrives, under the mode,
      // pause and configuration of that moment; the line's thread says "OK"
      // only for a start taken here.
      station_line_->PollJigStep(JigViewOf(flow_, pause_), [this](int k) { return DecideJigStart(k); });
      return;
    case PollKind::kNone:
      return;
  }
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

}  // namespace torvane::console
