#pragma once
// The size of the terminal a stream writes to.

#include <cstdio>

namespace torvane::cli {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The columns and rows of the terminal behind `stream`; both 0 when it is no
// terminal or the system does not say.
TerminalSize TerminalSizeOf(std::FILE* stream);

}  // namespace torvane::cli
