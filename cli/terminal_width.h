#pragma once
// The width of the terminal a stream writes to.

#include <cstdio>

namespace torvane::cli {

// Columns of the terminal behind `stream`; 0 when it is no terminal or the
// system does not say.
int TerminalColumns(std::FILE* stream);

}  // namespace torvane::cli
