// torvane: the operator console on Windows.
//   torvane [--program-dir DIR] [--station-com N] [--streak-alarm N] [--recipe FILE.recipe]
//           [--trusted-keys DIR]

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console_win32/console_arguments.h"
#include "console_win32/torvane_window.h"
#include "console_win32/wide_text.h"
#include "platform/program_dir.h"

namespace {

using namespace torvane::console::win32;

constexpr const wchar_t* kCaption = L"Torvane";

// Splits the command line by the shell's rules and skips argv[0], the program's own path. If the
// split fails, the list is empty and the console starts with its defaults.
std::vector<std::wstring> Arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
  if (argv != nullptr) LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  const ConsoleArguments args = ParseConsoleArguments(Arguments());
  if (!args.error.empty()) {
    const std::wstring text = args.error + L"\n\n" + ConsoleUsage();
    MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
    // The exit codes are 2 for a bad command line or program directory, 1 when the console cannot
    // start, and 0 after help or version.
    return 2;
  }
  if (args.help) {
    MessageBoxW(nullptr, ConsoleUsage(), kCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (args.version) {
    // TORVANE_VERSION has to be a wide string literal, because it is joined to the text at compile
    // time.
    MessageBoxW(nullptr, L"torvane " TORVANE_VERSION, kCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
  }

  torvane::console::ConsoleSession::Options options;
  std::string program_dir;
  if (!args.program_dir.empty()) {
    std::wstring dir = args.program_dir;
    // Forward slashes become backslashes before the name is converted for the 8-bit file calls.
    std::replace(dir.begin(), dir.end(), L'/', L'\\');
    // The core opens the definition files by their 8-bit names.
    const std::optional<std::string> native = AnsiPathFor(dir);
    if (!native) {
      const std::wstring text = L"The program directory's name cannot be written in this system's character set, "
                                L"and it has no short name to use instead:\n\n" +
                                dir;
      MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
      return 2;
    }
    program_dir = *native;
  }
  // An empty program_dir leaves the choice of directory entirely to ResolveProgramDir.
  options.program_dir = torvane::ResolveProgramDir(program_dir);
  options.station_com = args.station_com;
  options.streak_alarm = args.streak_alarm;
  // This build has no signature library: the session refuses a recipe and
  // says so. Only the fact that one was given matters here.
  options.recipe = Narrow(args.recipe);
  options.trusted_keys = Narrow(args.trusted_keys);

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES;
  // The common control classes are registered before any window of the console can create them.
  InitCommonControlsEx(&controls);

  TorvaneWindow window(instance);
  if (!window.Create(std::move(options))) {
    MessageBoxW(nullptr, L"The console window cannot be created.", kCaption, MB_OK | MB_ICONSTOP);
    return 1;
  }
  // On a Startup failure this exits with 1 and shows no message of its own.
  if (!window.Startup(show_command)) return 1;

  MSG message;
  BOOL got;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; either one ends the loop.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) break;
    // PreTranslate sees each message first, and a true result means the message is consumed, so it
    // is neither translated nor dispatched.
    if (window.PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After WM_QUIT, wParam carries the code given to PostQuitMessage.
  return got == -1 ? 1 : static_cast<int>(message.wParam);
}
