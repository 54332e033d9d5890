// The Intel HEX reader on a damaged image file.

#include <cstddef>
#include <cstdint>

#include "fuzz/image_windows.h"
#include "image/ihex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::ImageFixture fixture;
  // Each run overwrites the same file, with the fixture built once for all runs.
  const std::string path = fixture.scratch.Write("image.hex", data, size);
  const ResultCode rc = ReadIntelHexFile(kDefaultReservedRegions, fixture.image, path, true);
  // A refusal needs no check; only a read that succeeded must keep the region promise.
  if (rc == SUCCESS) fuzz::CheckRegions(fixture.image);
  return 0;
}
