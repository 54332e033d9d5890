#pragma once
// Intel HEX text built by hand, for the tests that feed the image readers
// and the command line a firmware file in that format.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/mem_region.h"

namespace torvane::test {

// One record: ":", count, 16-bit offset, type, data, checksum (the two's
// complement of the bytes' sum); `checksum_delta` is added to the checksum
// to spoil it.
inline std::string HexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data,
                             int checksum_delta = 0) {
  std::string out = ":";
  unsigned sum = 0;
  char hex[3];
  auto put = [&](unsigned b) {
    std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
    out += hex;
    sum += b & 0xFF;
  };
  put(static_cast<unsigned>(data.size()));
  put(offset >> 8u);
  put(offset & 0xFFu);
  put(type);
  for (std::uint8_t b : data) put(b);
  const unsigned checksum = (0x100 - (sum & 0xFF)) + static_cast<unsigned>(checksum_delta);
  std::snprintf(hex, sizeof hex, "%02X", checksum & 0xFF);
  return out + hex;
}

// The bytes of `regions` taken from `flat` (flat[0] is address
// `flat_start`) as records of up to 16 data bytes, an extended linear
// address record (04) wherever the upper 16 bits change, and the end of
// file record; CR LF line ends.
inline std::string IntelHexText(const std::vector<MemRegion>& regions, const std::vector<std::uint8_t>& flat,
                                std::uint32_t flat_start = 0) {
  std::string text;
  std::uint32_t upper = 0;
  for (const MemRegion& r : regions) {
    for (std::uint64_t a = r.start; a <= r.end;) {
      const std::uint32_t address = static_cast<std::uint32_t>(a);
      if (address >> 16 != upper) {
        upper = address >> 16;
        text += HexRecord(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}) + "\r\n";
      }
      // A record stays inside its 64 KB page, as tools write them.
      const std::uint64_t page_end = (static_cast<std::uint64_t>(upper) << 16) + 0xFFFF;
      const std::uint64_t last = std::min<std::uint64_t>({a + 15, r.end, page_end});
      const auto from = flat.begin() + static_cast<std::ptrdiff_t>(a - flat_start);
      const std::vector<std::uint8_t> data(from, from + static_cast<std::ptrdiff_t>(last - a + 1));
      text += HexRecord(0x00, static_cast<std::uint16_t>(address & 0xFFFF), data) + "\r\n";
      a = last + 1;
    }
  }
  return text + HexRecord(0x01, 0, {}) + "\r\n";
}

}  // namespace torvane::test
