/*
 * Formats a printf-style text into a string and hands it to the log as one line.
 */
#include "platform/line_log.h"

#include <cstdarg>

#include "platform/text.h"

namespace torvane {

void LogF(LineLog& log, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  const std::string text = FormatV(fmt, args);
  va_end(args);
  log.WriteLine(text);
}

}  // namespace torvane
