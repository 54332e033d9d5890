#pragma once
// Byte sequences written by hand from the wire formats: words as they travel
// (little-endian), texts byte by byte, pieces joined. Tests build the peer's
// side with these, never with the station's own framing code.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::test {

using Bytes = std::vector<std::uint8_t>;

// One 32-bit word as its four little-endian bytes.
Bytes Le32(std::uint32_t v);
Bytes Words(std::initializer_list<std::uint32_t> words);
Bytes Text(std::string_view text);
inline void AppendTo(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
inline void AppendTo(Bytes& out, std::string_view part) { out.insert(out.end(), part.begin(), part.end()); }
Bytes Cat(std::initializer_list<Bytes> parts);
// Cat(Bytes{0xFC}, "OK\n", Bytes{0x16}): bytes and texts in a row.
template <class... Parts>
Bytes Cat(const Bytes& first, const Parts&... rest) {
  Bytes out = first;
  (AppendTo(out, rest), ...);
  return out;
}

// The word at word index `index` (byte offset 4 * index).
std::uint32_t WordAt(const Bytes& bytes, std::size_t index);
// The same bytes in a std::string, for pty writes and reads that carry bytes as text.
std::string AsString(const Bytes& bytes);

}  // namespace torvane::test
