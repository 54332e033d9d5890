/*
 * Holds the Mode Setting dialog's radio state, turns it into the answer for OK, and folds that
 * answer into the console's start-up choices.
 */
#include "console_core/mode_setting.h"

#include "console_core/control_ids.h"

namespace torvane::console {

void ModeSettingState::Click(int id) {
  switch (id) {
    case kIdModeManual:
      automation = false;
      jig_enabled = true;
      break;
    case kIdModeAutomation:
      automation = true;
      jig_enabled = false;
      old_jig = true;
      new_jig = false;
      break;
    case kIdModeFactory: service = false; break;
    case kIdModeService: service = true; break;
    case kIdModeOldJig:
      // While "Automation (ROBOT)" has closed the jig group, a jig click leaves both jig radios as
      // they were.
      if (!jig_enabled) break;
      old_jig = true;
      new_jig = false;
      break;
    case kIdModeNewJig:
      if (!jig_enabled) break;
      old_jig = false;
      new_jig = true;
      break;
    default: break;
  }
}

ModeSettingAnswer ModeSettingState::Answer() const {
  ModeSettingAnswer answer;
  answer.ok = true;
  answer.work_type = automation ? 1 : 0;
  answer.reserved_area = service ? 1 : 0;
  answer.old_jig = old_jig;
  return answer;
}

StartupChoices ApplyModeSetting(const ModeSettingAnswer& answer, StartupChoices initial) {
  if (!answer.ok) return initial;
  // Each field moves only one way: with automation true at the start, work_type 1 keeps it true
  // and 0 clears it, but nothing here sets a false automation back to true.
  if (answer.work_type == 0) initial.automation = false;
  if (answer.reserved_area == 1) initial.factory = false;
  if (answer.old_jig) initial.old_jig = true;
  return initial;
}

}  // namespace torvane::console
