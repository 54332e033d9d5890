/*
 * Measures the visible console window of the stream's handle, not its whole screen buffer; any
 * failure gives zeros.
 */
#include "cli/terminal_width.h"

#include <io.h>
#include <windows.h>

namespace torvane::cli {

TerminalSize TerminalSizeOf(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return {};
  // srWindow's bounds are inclusive, hence the +1: Left 0 and Right 79 give 80 columns.
  return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

}  // namespace torvane::cli
