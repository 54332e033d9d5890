#include "image/hex_digits.h"

#include "platform/trace.h"

namespace torvane {

namespace {

constexpr std::array<std::uint16_t, 256> MakeHexDigits() {
  std::array<std::uint16_t, 256> digits{};
  for (int c = 0; c < 256; ++c) digits[static_cast<std::size_t>(c)] = HexDigitValue(c);
  return digits;
}

constexpr std::array<std::uint16_t, 256> kHexDigits = MakeHexDigits();

constexpr std::array<std::uint16_t, 65536> MakeHexPairs() {
  std::array<std::uint16_t, 65536> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint16_t>(((kHexDigits[i >> 8] & 0xF) << 4 | (kHexDigits[i & 0xFF] & 0xF)) |
                                          ((kHexDigits[i >> 8] | kHexDigits[i & 0xFF]) & kNotHex));
  }
  return table;
}

}  // namespace

// Constant-initialised where the compiler's evaluation limit allows it,
// otherwise filled at start-up; either way a table at a fixed address, which
// is not reloaded after every byte stored into a window.
const std::array<std::uint16_t, 65536> kHexPairs = MakeHexPairs();

void TraceNotHex(const char* where, const char* rec, const char* from, const char* to, unsigned long line) {
  const char* p = from;
  while (p < to && HexDigitValue(static_cast<unsigned char>(*p)) != kNotHex) ++p;
  if (p == to) return;
  Trace("%s %lu: Not a hex digit (0x%02x) at column %lu\n", where, line,
        static_cast<unsigned>(static_cast<unsigned char>(*p)), static_cast<unsigned long>(p - rec + 1));
}

bool OnlyLineEnds(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != '\r' && *p != '\n') return false;
  }
  return true;
}

}  // namespace torvane
