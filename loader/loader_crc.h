#pragma once
// The loaders' CRC-32: reflected polynomial 0xEDB88320, least significant bit
// first, initial value 1, no final inversion. Sent as a little-endian word.
// Both ends of the wire use it, so the simulated handsets share it.

#include <cstddef>
#include <cstdint>

namespace torvane {

constexpr std::uint32_t kLoaderCrcInit = 1;

std::uint32_t LoaderCrc32(const void* data, std::size_t count);

// Continues a CRC over further bytes; LoaderCrc32(d, n) ==
// LoaderCrc32Update(kLoaderCrcInit, d, n).
std::uint32_t LoaderCrc32Update(std::uint32_t crc, const void* data, std::size_t count);

}  // namespace torvane
