#pragma once
// Diagnostic trace output: the "SRE line ..." and "Platform: ..." lines of the
// readers and the station line traffic. Silent unless a sink is installed; the
// CLI installs the stderr sink with --trace, tests install a recorder.

#include <string_view>

#include "platform/printf_format.h"

namespace torvane {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Receives one formatted trace text, usually ending in "\n". Calls are
  // serialised by the trace switch.
  virtual void Write(std::string_view text) = 0;
};

// Installs the process-wide sink (nullptr: silent) and returns the previous one.
TraceSink* SetTraceSink(TraceSink* sink);
bool TraceEnabled();
void Trace(const char* fmt, ...) TORVANE_PRINTF_FORMAT(1, 2);

class StderrTraceSink : public TraceSink {
 public:
  void Write(std::string_view text) override;
};

}  // namespace torvane
