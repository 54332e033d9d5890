#pragma once
// Texts between the session (UTF-8) and the window system (UTF-16), and file
// paths for the core, which opens files with the system's 8-bit names.

#include <optional>
#include <string>
#include <string_view>

namespace torvane::console::win32 {

// UTF-8 to UTF-16. A text that is not valid UTF-8 is taken as the ANSI code
// page's: the core's file paths (the program directory) are in it.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view wide);

// A name of the file or folder `path` that the ANSI code page can carry: the
// path itself when each of its characters has an exact ANSI form, else its
// short (8.3) name when the volume keeps one and that converts. Empty when
// neither does; the short name also needs the file to exist.
std::optional<std::string> AnsiPathFor(const std::wstring& path);

}  // namespace torvane::console::win32
