/*
 * Builds a deterministic S-record image. A seeded xorshift generator fixes the region sizes, the
 * gaps and the bytes. The bytes go into a flat copy of the address space filled with 0xFF.
 * AppendRecord then cuts each region into S3 records, between one S0 header and one S7 end record.
 * The same options and seed give the same image.
 */
#include "image/sample_image.h"

#include <algorithm>
#include <cstdio>

namespace torvane {

namespace {

class XorShift {
 public:
  // A xorshift state of zero would stay zero forever, so a zero seed is replaced by a fixed
  // nonzero one.
  explicit XorShift(std::uint32_t seed) : s_(seed ? seed : 0x9E3779B9u) {}
  std::uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }

 private:
  std::uint32_t s_;
};

// Appends one record. Its count covers the address bytes, the data and the checksum byte. The
// checksum is the ones' complement of the low byte of the sum of the count, address and data
// bytes, so the S7 end record at address 0 has count 5 and reads "S70500000000FA".
void AppendRecord(std::string& out, char type, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  const int addr_bytes = type == '3' || type == '7' ? 4 : (type == '2' || type == '8' ? 3 : 2);
  const std::uint32_t count = static_cast<std::uint32_t>(addr_bytes) + n + 1;
  std::uint32_t sum = count;
  out += 'S';
  out += type;
  auto put = [&](std::uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  put(static_cast<std::uint8_t>(count));
  for (int i = addr_bytes - 1; i >= 0; --i) {
    const auto b = static_cast<std::uint8_t>(address >> (8 * i));
    put(b);
    sum += b;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    put(data[i]);
    sum += data[i];
  }
  put(static_cast<std::uint8_t>(~sum));
  out += "\r\n";
}

}  // namespace

SampleImage MakeSampleImage(const SampleImageOptions& options) {
  SampleImage image;
  // At least 1 MB of address space is kept, whatever span the options ask for.
  const std::uint32_t span = std::max<std::uint32_t>(options.span, 1u << 20);
  image.flat.assign(span, 0xFF);
  XorShift rng(options.seed);

  // A boot block below the first reserved region, then blocks from 0x10000 on
  // with gaps of 4 KB to 64 KB between them.
  std::uint32_t remaining = options.total_bytes;
  const std::uint32_t boot = std::min<std::uint32_t>(remaining, 0x1000);
  if (boot > 0) image.regions.push_back({0, boot - 1});
  remaining -= boot;
  std::uint32_t cursor = options.first_block;
  const std::uint32_t pieces = 5;
  for (std::uint32_t i = 0; i < pieces && remaining > 0; ++i) {
    std::uint32_t size = i + 1 == pieces ? remaining : remaining / (pieces - i);
    // Sizes are rounded down to a multiple of 16 but kept at 16 bytes, or all that remains if
    // less. With the default 4 MB, 4190208 bytes are left after the boot block, so the first piece
    // is 838041 rounded down to 838032.
    size = std::max<std::uint32_t>(size & ~0xFu, std::min<std::uint32_t>(remaining, 16));
    if (static_cast<std::uint64_t>(cursor) + size > span) size = span > cursor ? span - cursor : 0;
    if (size == 0) break;
    image.regions.push_back({cursor, cursor + size - 1});
    remaining -= size;
    cursor += size + options.gap_unit * (1 + rng.Next() % 16);
  }

  for (const MemRegion& r : image.regions) {
    std::uint32_t a = r.start;
    while (a <= r.end) {
      // Mostly random data with an occasional erased run.
      const bool erased = rng.Next() % 16 == 0;
      // Runs are 64 to 1087 bytes long, cut short at the region's end.
      const std::uint32_t run = std::min<std::uint32_t>(r.end - a + 1, 64 + rng.Next() % 1024);
      for (std::uint32_t i = 0; i < run; ++i) {
        image.flat[a + i] = erased ? 0xFF : static_cast<std::uint8_t>(rng.Next() >> 24);
      }
      a += run;
      // Stops if the address wrapped past 0xFFFFFFFF, which would otherwise loop forever.
      if (a == 0) break;
    }
  }

  std::string& out = image.srecords;
  out.reserve(static_cast<std::size_t>(options.total_bytes) / options.record_bytes * (14 + 2 * options.record_bytes));
  static const std::uint8_t kHeader[] = {'s', 'a', 'm', 'p', 'l', 'e'};
  AppendRecord(out, '0', 0, kHeader, sizeof kHeader);
  // Capped at 250 so that 4 address bytes, the data and the checksum still fit the one-byte count.
  const std::uint32_t step = std::clamp<std::uint32_t>(options.record_bytes, 1, 250);
  for (const MemRegion& r : image.regions) {
    // A 64-bit address keeps a += step from wrapping when a region ends near 0xFFFFFFFF.
    for (std::uint64_t a = r.start; a <= r.end; a += step) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, r.end - a + 1));
      AppendRecord(out, '3', static_cast<std::uint32_t>(a), image.flat.data() + a, n);
    }
  }
  AppendRecord(out, '7', 0, nullptr, 0);
  return image;
}

}  // namespace torvane
