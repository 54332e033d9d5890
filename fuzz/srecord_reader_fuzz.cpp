// The S-record reader on a damaged image file.

#include <cstddef>
#include <cstdint>

#include "fuzz/image_windows.h"
#include "image/srecord_reader.h"

// Only a read that returns SUCCESS has its regions checked. A failed read promises nothing about
// the buffer here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::ImageFixture fixture;
  const std::string path = fixture.scratch.Write("image.s3", data, size);
  // Reads the saved input as S-records with the range check on, against the default reserved
  // regions.
  const ResultCode rc = ReadSRecordFile(kDefaultReservedRegions, fixture.image, path, true);
  if (rc == SUCCESS) fuzz::CheckRegions(fixture.image);
  return 0;
}
