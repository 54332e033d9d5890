#pragma once
// The size of the terminal a stream writes to.

#include <cstdio>

namespace torvane::cli {

// Columns of the terminal behind `stream`; 0 when it is no terminal or the
// system does not say.
int TerminalColumns(std::FILE* stream);
// Rows of that terminal; 0 likewise.
int TerminalRows(std::FILE* stream);

}  // namespace torvane::cli
