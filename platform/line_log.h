#pragma once
// Where the download path writes its log lines. The worker thread implements it
// (port log file plus the console's log view); tests record the lines.

#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace torvane {

class LineLog {
 public:
  virtual ~LineLog() = default;
  // One printf-formatted text, normally ending in "\n".
  virtual void WriteLine(std::string_view text) = 0;
};

void LogF(LineLog& log, const char* fmt, ...) TORVANE_PRINTF_FORMAT(2, 3);

}  // namespace torvane
