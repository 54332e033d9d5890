#pragma once
// The console's application profile: the flash load file selection, kept in
// the user's part of the registry under
// Software\Torvane\torvane\WinTorvane_GPRS, value "SREPath" (a string),
// where the console has always kept it.

#include <string>

namespace torvane::console::win32 {

// The remembered path (UTF-8), or empty.
std::string ReadRememberedFlashFile();

// Remembers `path` (UTF-8); false when the registry refused.
bool WriteRememberedFlashFile(const std::string& path);

}  // namespace torvane::console::win32
