/*
 * Computes the loaders' CRC-32 four bytes at a time with tables built at compile time; LoaderCrc32
 * starts LoaderCrc32Update from kLoaderCrcInit.
 */
#include "loader/loader_crc.h"

#include <array>

namespace torvane {

namespace {

// Slicing-by-4 tables: the firmware CRCs run over megabytes per job.
struct CrcTables {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  constexpr CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      // t[s][i] is the effect of byte i followed by s zero bytes, which lets one step fold in four
      // bytes at once.
      for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
  }
};

constexpr CrcTables kTables;

}  // namespace

std::uint32_t LoaderCrc32Update(std::uint32_t crc, const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const auto& t = kTables.t;
  while (count >= 4) {
    crc ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    // The word's lowest byte has the most bytes after it, so it uses t[3], and the highest byte
    // uses t[0].
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
    p += 4;
    count -= 4;
  }
  while (count-- > 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t LoaderCrc32(const void* data, std::size_t count) {
  return LoaderCrc32Update(kLoaderCrcInit, data, count);
}

}  // namespace torvane
