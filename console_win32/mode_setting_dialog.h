#pragma once
// The Mode Setting dialog that the console runs once during its start-up,
// before its own window shows: is a handler (robot) driving the station, does
// it load factory or service reserved areas, which jig holds the handsets.
// Nothing of it is kept between runs; every opening shows the same defaults.

#include <windows.h>

#include "console_core/console_host.h"

namespace torvane::console::win32 {

// What the dialog's radios show, and the rules that change it.
struct ModeSettingState {
  bool automation = false;  // "Automation (ROBOT)" checked, else "Manual"
  bool service = false;     // "SERVICE Mode" checked, else "FACTORY Mode"
  bool old_jig = true;      // "Old JIG" checked
  bool new_jig = false;     // "New JIG" checked
  bool jig_enabled = true;  // the jig type group and its radios

  // The opening: "Manual", "FACTORY Mode", "Old JIG", the jig choice open.
  static ModeSettingState Defaults() { return {}; }

  // The operator clicked the radio with the dialog id `id` (ModeSettingId):
  // its group's choice moves to it; "Automation (ROBOT)" also closes the jig
  // choice on "Old JIG", "Manual" opens it again as it stands.
  void Click(int id);

  // The answer for OK.
  ModeSettingAnswer Answer() const;

  friend bool operator==(const ModeSettingState&, const ModeSettingState&) = default;
};

// Runs the dialog modally over `owner` (null: on its own, with a taskbar
// button). Its answer's `ok` is false when it was left without OK.
ModeSettingAnswer RunModeSettingDialog(HWND owner);

}  // namespace torvane::console::win32
