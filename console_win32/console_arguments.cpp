/*
 * Parses the command line into a ConsoleArguments, one argument at a time, stopping at the first
 * error. Any option that is not given keeps the struct's default. Options that take a value go
 * through TakeValue, which accepts both "name value" and "name=value". Numbers go through Number,
 * which needs the whole text to be decimal and within range. ConsoleUsage is a fixed text that is
 * shown with an error or for --help.
 */
#include "console_win32/console_arguments.h"

#include <cwchar>

namespace torvane::console::win32 {

namespace {

constexpr long kMaxComNumber = 255;
constexpr long kMaxStreakAlarm = 1000;

// A decimal number from `low` to `high`, the whole text; false otherwise.
bool Number(const std::wstring& text, long low, long high, long* number) {
  // Without this check, wcstol would leave end on the null of "" and the empty text would pass as
  // 0.
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  *number = std::wcstol(text.c_str(), &end, 10);
  // wcstol accepts leading spaces and a sign. Text such as "3x" fails the end check, and "-1",
  // "256" or an overflowing value (clamped to LONG_MAX) fail the range.
  return *end == L'\0' && *number >= low && *number <= high;
}

// `args[i]` is `name` or `name=value`: the value (the next argument in the
// first form, consumed); false when it is another option.
bool TakeValue(const std::vector<std::wstring>& args, std::size_t& i, const std::wstring& name, std::wstring& value,
               std::wstring& error) {
  const std::wstring& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) {
      error = L"Missing value for option '" + name + L"'.";
      // This returns true with the error set, so the caller stops rather than trying the argument
      // against the next option name.
      return true;
    }
    value = args[++i];
    return true;
  }
  // The character after the name must be '=', so "--recipex" is not taken as --recipe, while
  // "--recipe=" gives an empty value.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == L'=') {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

ConsoleArguments ParseConsoleArguments(const std::vector<std::wstring>& args) {
  ConsoleArguments parsed;
  // The loop checks parsed.error, so it ends after the first error, and a value already consumed
  // is not read as an option.
  for (std::size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
    const std::wstring& arg = args[i];
    std::wstring value;
    if (arg == L"--help" || arg == L"-h" || arg == L"-?" || arg == L"/?") {
      parsed.help = true;
    } else if (arg == L"--version" || arg == L"-v") {
      parsed.version = true;
    } else if (TakeValue(args, i, L"--program-dir", value, parsed.error)) {
      parsed.program_dir = value;
    } else if (TakeValue(args, i, L"--station-com", value, parsed.error)) {
      long number = 0;
      // A missing value has already set the error, and breaking here keeps Number from replacing
      // it with a range message.
      if (!parsed.error.empty()) break;
      if (!Number(value, 1, kMaxComNumber, &number)) {
        parsed.error = L"--station-com takes a COM number, 1 to 255";
      } else {
        parsed.station_com = static_cast<std::uint16_t>(number);
      }
    } else if (TakeValue(args, i, L"--streak-alarm", value, parsed.error)) {
      long number = 0;
      if (!parsed.error.empty()) break;
      if (!Number(value, 0, kMaxStreakAlarm, &number)) {
        parsed.error = L"--streak-alarm takes a number, 0 to 1000";
      } else {
        parsed.streak_alarm = static_cast<std::uint32_t>(number);
      }
    } else if (TakeValue(args, i, L"--recipe", value, parsed.error)) {
      parsed.recipe = value;
    } else if (TakeValue(args, i, L"--trusted-keys", value, parsed.error)) {
      parsed.trusted_keys = value;
    } else {
      // Any argument that matches no option is an error, including a bare positional word.
      parsed.error = L"Unknown option '" + arg + L"'.";
    }
  }
  return parsed;
}

const wchar_t* ConsoleUsage() {
  return L"Torvane operator console\n\n"
         L"torvane [--program-dir DIR] [--station-com N] [--streak-alarm N] [--recipe FILE.recipe]\n"
         L"        [--trusted-keys DIR]\n\n"
         L"--program-dir DIR\n"
         L"    Directory of the definition files, loaders, ports.map and port logs (default: TORVANE_HOME, else "
         L"the program's directory).\n"
         L"--station-com N\n"
         L"    COM number of the station serial line, where the jig and the bench supply listen (default 1).\n"
         L"--streak-alarm N\n"
         L"    Failures in a row on one slot that raise its alarm beside the slot (default 3; 0 never).\n"
         L"--recipe FILE.recipe, --trusted-keys DIR\n"
         L"    A signed line recipe: not available in this build (no signature library).\n"
         L"--help, --version";
}

}  // namespace torvane::console::win32
