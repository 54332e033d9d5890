/*
 * Builds wire bytes by hand, low byte first: Le32 splits a word into four bytes, Words and Cat
 * append pieces in order, and WordAt reads a word back in the same order.
 */
#include "tests/support/bytes.h"

namespace torvane::test {

Bytes Le32(std::uint32_t v) {
  // Le32(0x12345678) gives 78 56 34 12.
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (std::uint32_t w : words) AppendTo(out, Le32(w));
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendTo(out, p);
  return out;
}

std::uint32_t WordAt(const Bytes& bytes, std::size_t index) {
  std::uint32_t v = 0;
  // bytes.at throws std::out_of_range when fewer than 4 * index + 4 bytes exist.
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes.at(4 * index + i)) << (8 * i);
  return v;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace torvane::test
