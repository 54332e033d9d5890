#pragma once
// Four-character protocol words. A word travels as its characters in text
// order, i.e. as the little-endian bytes of the value whose lowest byte is the
// first character. Shared by the station and the simulated handsets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvane {

using FourCC = std::uint32_t;

constexpr FourCC MakeFourCC(const char (&text)[5]) {
  return static_cast<FourCC>(static_cast<std::uint8_t>(text[0])) |
         static_cast<FourCC>(static_cast<std::uint8_t>(text[1])) << 8 |
         static_cast<FourCC>(static_cast<std::uint8_t>(text[2])) << 16 |
         static_cast<FourCC>(static_cast<std::uint8_t>(text[3])) << 24;
}

// The word's four characters, non-printable ones as '.', for log lines.
std::string FourCCText(FourCC word);

// Little-endian 32-bit words as every length, address, count and CRC travels.
inline void PutLe32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t GetLe32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace torvane
