/*
 * Renders a protocol word as four characters, lowest byte first, and shows any byte outside
 * printable ASCII as '.'.
 */
#include "loader/fourcc.h"

namespace torvane {

std::string FourCCText(FourCC word) {
  std::string text(4, '.');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((word >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = c;
  }
  return text;
}

}  // namespace torvane
