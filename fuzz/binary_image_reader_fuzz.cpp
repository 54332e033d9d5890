// The raw binary reader: the input's first four bytes are the base address
// (little-endian), the rest is the file. A file has no structure to damage;
// what varies is where it lands: across two windows that meet, past a
// window's end, at the top of the address space.

#include <cstddef>
#include <cstdint>

#include "fuzz/image_windows.h"
#include "image/binary_image_reader.h"

namespace {

constexpr torvane::fuzz::Window kMeetingWindows[] = {
    {0x00000000, 0x0000FFFF}, {0x00010000, 0x00017FFF}, {0xFFFF0000, 0xFFFFFFFF}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::ImageFixture fixture(kMeetingWindows);
  if (size < 4) return 0;
  const std::uint32_t base = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::uint8_t* bytes = data + 4;
  const std::size_t length = size - 4;
  const std::string path = fixture.scratch.Write("image.bin", bytes, length);
  const ImageBuffer& image = fixture.image;
  const ResultCode rc = ReadBinaryImageFile(kDefaultReservedRegions, fixture.image, path, base, true);
  if (rc != SUCCESS) {
    fuzz::Require(rc == ERR_BAD_SREC_ADDR, "a refusal by address only");
    return 0;
  }
  if (length == 0) {
    fuzz::Require(image.region_count == 0, "an empty file fills nothing");
    return 0;
  }
  const std::uint32_t last = base + static_cast<std::uint32_t>(length - 1);
  fuzz::Require(image.region_count == 1 && image.regions[0].start == base && image.regions[0].end == last,
                "one region from the base over the file");
  for (const MemRegion& res : kDefaultReservedRegions) {
    fuzz::Require(!RegionsIntersect(image.regions[0], res), "region clear of reserved");
  }
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t* host = image.HostAddress(base + static_cast<std::uint32_t>(i));
    fuzz::Require(host != nullptr && *host == bytes[i], "the file's bytes from the base on");
  }
  return 0;
}
