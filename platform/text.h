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

}  // namespace torvane
