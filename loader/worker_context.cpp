/*
 * Gives WorkerContext its default port name, built from the COM number, and two printf-style
 * helpers that format their arguments and pass the text to one log output only.
 */
#include "loader/worker_context.h"

#include <cstdarg>

#include "platform/text.h"

namespace torvane {

std::string WorkerContext::port_name() const { return Format("COM%u", static_cast<unsigned>(com_number())); }

void PortLogF(WorkerContext& host, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  // The list is consumed here and closed right after, before the text is handed on.
  const std::string text = FormatV(fmt, args);
  va_end(args);
  host.PortLogOnly(text);
}

void ViewF(WorkerContext& host, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  const std::string text = FormatV(fmt, args);
  va_end(args);
  host.ViewOnly(text);
}

}  // namespace torvane
