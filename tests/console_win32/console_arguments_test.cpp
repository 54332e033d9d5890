/*
 * Runs a table of argument lists through ParseConsoleArguments and checks that each is refused or
 * yields the expected program folder, station COM number, streak alarm and help flag. With no
 * options the defaults are COM 1 and an alarm of 3. An option takes its value either as the next
 * argument or after "=". It then checks that --recipe with --trusted-keys is taken without error,
 * and the exact message for an out-of-range COM number.
 */
#include "console_win32/console_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane::console::win32 {
namespace {

TEST(ConsoleArgumentsTest, OptionsAndTheirMistakes) {
  // The expected results of one argument list; when failed is true, the other fields are not
  // compared.
  struct Case {
    std::vector<std::wstring> args;
    std::wstring program_dir;
    int station_com;
    unsigned streak_alarm;
    bool help;
    bool failed;
  } cases[] = {
      {{}, L"", 1, 3, false, false},
      {{L"--program-dir", L"C:\\Stations\\Line 3"}, L"C:\\Stations\\Line 3", 1, 3, false, false},
      {{L"--program-dir=D:\\정보"}, L"D:\\정보", 1, 3, false, false},
      {{L"--station-com", L"3", L"--program-dir", L"X"}, L"X", 3, 3, false, false},
      {{L"--station-com=255"}, L"", 255, 3, false, false},
      {{L"--streak-alarm", L"0"}, L"", 1, 0, false, false},  // never
      {{L"--streak-alarm=1000"}, L"", 1, 1000, false, false},
      {{L"--streak-alarm", L"1001"}, L"", 1, 3, false, true},
      {{L"--streak-alarm", L"-1"}, L"", 1, 3, false, true},
      {{L"--help"}, L"", 1, 3, true, false},
      {{L"--station-com", L"0"}, L"", 1, 3, false, true},
      {{L"--station-com", L"256"}, L"", 1, 3, false, true},
      {{L"--station-com", L"3x"}, L"", 1, 3, false, true},
      {{L"--station-com="}, L"", 1, 3, false, true},
      {{L"--station-com"}, L"", 1, 3, false, true},  // the value is missing
      {{L"--program-dir"}, L"", 1, 3, false, true},
      {{L"--recipe"}, L"", 1, 3, false, true},
      {{L"--simulate", L"2"}, L"", 1, 3, false, true},  // not on Windows
      {{L"C:\\image.s3"}, L"", 1, 3, false, true},
  };
  for (const Case& c : cases) {
    const ConsoleArguments parsed = ParseConsoleArguments(c.args);
    // A case is labelled by its first argument only, or "(none)" for an empty list.
    const std::wstring line = c.args.empty() ? L"(none)" : c.args.front();
    // A case counts as refused exactly when error is non-empty.
    EXPECT_EQ(!parsed.error.empty(), c.failed) << std::string(line.begin(), line.end());
    if (c.failed) continue;
    EXPECT_EQ(parsed.program_dir, c.program_dir);
    EXPECT_EQ(parsed.station_com, c.station_com);
    EXPECT_EQ(parsed.streak_alarm, c.streak_alarm);
    EXPECT_EQ(parsed.help, c.help);
  }
  // Taken here; the session refuses them in a build without the signature library.
  const ConsoleArguments recipe = ParseConsoleArguments({L"--recipe", L"m1.recipe", L"--trusted-keys=D:\\keys"});
  EXPECT_EQ(recipe.error, L"");
  EXPECT_EQ(recipe.recipe, L"m1.recipe");
  EXPECT_EQ(recipe.trusted_keys, L"D:\\keys");
  // The COM range is 1 to 255: 0 and 256 are refused above, while 255 is accepted.
  EXPECT_EQ(ParseConsoleArguments({L"--station-com", L"0"}).error, L"--station-com takes a COM number, 1 to 255");
}

}  // namespace
}  // namespace torvane::console::win32
