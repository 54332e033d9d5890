#pragma once
// Hex digit pairs of the text image formats (S-records, Intel HEX): one table
// lookup per byte, and a flag that lets a record be checked for stray
// characters once, after all its bytes were read.

#include <array>
#include <cstddef>
#include <cstdint>

namespace torvane {

// Set in a pair's entry when either character is no hex digit, so that a
// record is checked by OR-ing its entries and testing once at the end.
constexpr std::uint16_t kNotHex = 0x100;

// 0-15 for "0"-"9", "A"-"F", "a"-"f"; kNotHex for anything else.
constexpr std::uint16_t HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint16_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint16_t>(c - 'a' + 10);
  return kNotHex;
}

// Indexed by the two characters (first in the high byte): the byte in the
// low 8 bits, kNotHex set when either character is no hex digit.
extern const std::array<std::uint16_t, 65536> kHexPairs;

inline std::uint16_t HexPair(const char* p) {
  return kHexPairs[static_cast<std::size_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]))];
}

// Traces "<where> <line>: Not a hex digit (0x..) at column <n>" for the first
// character of [from, to) that is no hex digit, counting columns from `rec`,
// the record's first character; nothing when all are digits.
void TraceNotHex(const char* where, const char* rec, const char* from, const char* to, unsigned long line);

// True when [p, end) holds nothing but CR and LF: line ends belong to a
// record's text, anything else after its checksum is damage.
bool OnlyLineEnds(const char* p, const char* end);

}  // namespace torvane
