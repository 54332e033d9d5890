#pragma once
// The console's command line:
//   torvane [--program-dir DIR] [--station-com N] [--streak-alarm N] [--recipe FILE.recipe]
//           [--trusted-keys DIR] [--help] [--version]
// Each option with a value takes it as the next argument or after "=".

#include <cstdint>
#include <string>
#include <vector>

#include "job/streak_alarm.h"

namespace torvane::console::win32 {

struct ConsoleArguments {
  std::wstring program_dir;  // empty: TORVANE_HOME, else the program's folder
  std::uint16_t station_com = 1;
  std::uint32_t streak_alarm = kDefaultStreakAlarm;  // failures in a row that raise a slot's alarm; 0 never
  // The line recipe and its trusted keys (the session refuses them where
  // the build has no signature library); empty: none given.
  std::wstring recipe;
  std::wstring trusted_keys;
  bool help = false;
  bool version = false;
  std::wstring error;  // what was wrong, for the operator; empty when nothing
};

// `args` without the program's own name.
ConsoleArguments ParseConsoleArguments(const std::vector<std::wstring>& args);

// The text --help shows.
const wchar_t* ConsoleUsage();

}  // namespace torvane::console::win32
