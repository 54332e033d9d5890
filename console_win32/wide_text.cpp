/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page in two passes: a first call with no
 * buffer measures the output, and a second fills a string of exactly that size. Inputs longer than
 * int can hold are refused, because the Win32 calls take int counts. Widen falls back to the ANSI
 * code page when strict UTF-8 decoding fails. AnsiPathFor tries an exact ANSI form of the path
 * first, then one of its short name.
 */
#include "console_win32/wide_text.h"

#include <windows.h>

#include <limits>

namespace torvane::console::win32 {

namespace {

// An exact conversion or none: no best-fit letters, which would name
// another file ("é" as "e"), and no default character.
std::optional<std::string> ExactAnsi(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  // With WC_NO_BEST_FIT_CHARS, a character that has no exact ANSI form takes the default character
  // and sets lossy, so such a path is refused instead of changed.
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, ansi.data(), bytes, nullptr, &lossy);
  // The filling call reports lossy again, so it is checked a second time.
  if (lossy) return std::nullopt;
  return ansi;
}

}  // namespace

std::wstring Widen(std::string_view text) {
  // Empty input returns early, since the API fails on a zero length.
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(text.size());
  UINT code_page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  // MB_ERR_INVALID_CHARS makes an invalid UTF-8 sequence fail here rather than be replaced, which
  // sends the text to the ANSI retry.
  int chars = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  if (chars <= 0) {
    code_page = CP_ACP;
    flags = 0;
    chars = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  }
  if (chars <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(chars), L'\0');
  // The fill uses the same code page and flags that did the measuring, so chars fits it exactly.
  MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), chars);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::optional<std::string> AnsiPathFor(const std::wstring& path) {
  if (std::optional<std::string> direct = ExactAnsi(path)) return direct;
  // With no buffer, the call returns the size the name needs, terminator included; 0 means it
  // failed, for example because the file is missing.
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring short_name(needed, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), short_name.data(), needed);
  // A fill that works returns the length without the terminator, so a value of needed or more
  // means the buffer was too small.
  if (written == 0 || written >= needed) return std::nullopt;
  short_name.resize(written);
  return ExactAnsi(short_name);
}

}  // namespace torvane::console::win32
