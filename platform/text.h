#pragma once
// Small text helpers shared by the readers and the log writers.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printf_format.h"

namespace torvane {

// printf into a std::string.
std::string Format(const char* fmt, ...) TORVANE_PRINTF_FORMAT(1, 2);
std::string FormatV(const char* fmt, std::va_list args);

// A time in ms since 1970 as UTC text: "2026-12-13T08:15:02.250Z".
std::string UtcTimeText(std::int64_t unix_ms);

// ASCII comparisons without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool ContainsNoCase(std::string_view text, std::string_view part);

// "a, b, c".
std::string JoinNames(const std::vector<std::string>& names);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, one
// for each maximal part of a sequence that could have begun a character
// (as decoders of the web do): "Caf\xe9" gives "Caf\uFFFD". Valid text comes
// back unchanged. Applied once, where a name from outside (a file, the
// command line, the system) enters, so that everything downstream (metric
// labels, JSON, the record store) holds valid text.
std::string ValidUtf8(std::string_view text);

}  // namespace torvane
