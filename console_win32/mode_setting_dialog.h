#pragma once
// The Mode Setting dialog that the console runs once during its start-up,
// before its own window shows: is a handler (robot) driving the station, does
// it load factory or service reserved areas, which jig holds the handsets.
// Nothing of it is kept between runs; every opening shows the same defaults.
// The rules are console_core/mode_setting.h's; the dialog shows their state.

#include <windows.h>

#include "console_core/mode_setting.h"

namespace torvane::console::win32 {

// Runs the dialog modally over `owner` (null: on its own, with a taskbar
// button). Its answer's `ok` is false when it was left without OK.
ModeSettingAnswer RunModeSettingDialog(HWND owner);

}  // namespace torvane::console::win32
