/*
 * Formats printf-style text into std::string, compares ASCII text without regard to case, joins
 * names, repairs byte strings into valid UTF-8, and writes millisecond Unix times as UTC text.
 * Format passes its arguments on to FormatV, which UtcTimeText also uses for its digits. The
 * case-insensitive tests all rest on EqualsNoCase and the local Lower. Nothing here keeps state
 * between calls.
 */
#include "platform/text.h"

#include <cstdio>
#include <ctime>

namespace torvane {

namespace {
// Only A to Z are folded; bytes of 0x80 and up are compared exactly, so non-ASCII letters never
// match across case.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string FormatV(const char* fmt, std::va_list args) {
  char small[256];
  std::va_list copy;
  // The first vsnprintf uses up its list, so it works on a copy and the original stays intact for
  // the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // A result of 300 chars returns n = 300, which is not below 256, so the string is sized to 300
  // and formatted again; the +1 is room for the terminator vsnprintf writes.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string Format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out = FormatV(fmt, args);
  va_end(args);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  // Tries each start from 0 to text.size() - part.size(); a part longer than the text gives no
  // start and false.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

std::string ValidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    // Continuation bytes the lead takes, and the range of the first of
    // them (which rules out overlong forms, surrogates and values past
    // U+10FFFF).
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t length = 1;
    // Takes continuation bytes while they lie in [low, high]; only the first one has the narrowed
    // range. "\xE2\x82" then 'A': 0x82 fits, 'A' does not, so length is 2 and both bytes become
    // one U+FFFD.
    while (length <= follow && i + length < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + length]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++length;
    }
    // A lead byte such as 0xC0 or 0xF5 keeps follow at 0, so it is always replaced, one byte at a
    // time.
    if (follow > 0 && length == follow + 1) {
      out.append(text.substr(i, length));
    } else {
      out += kReplacement;
    }
    // Skipping only the bytes examined lets a byte that broke the sequence be read again as a new
    // lead.
    i += length;
  }
  return out;
}

std::string UtcTimeText(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &seconds);
#else
  gmtime_r(&seconds, &tm);
#endif
  // 1500 ms gives second 1 and ".500": "1970-01-01T00:00:01.500Z"; tm counts years from 1900 and
  // months from 0.
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(unix_ms % 1000));
}

}  // namespace torvane
