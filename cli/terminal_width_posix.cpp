/*
 * Reads the window size of the stream's descriptor with TIOCGWINSZ; a failing ioctl, as on a pipe,
 * gives zeros.
 */
#include "cli/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace torvane::cli {

TerminalSize TerminalSizeOf(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

}  // namespace torvane::cli
