#pragma once
// Motorola S-record reader for the firmware image and the two loaders.

#include <span>
#include <string>

#include "image/image_buffer.h"
#include "image/result_code.h"

namespace torvane {

// Longest data record accepted, from its "S" up to the next "S" (line end
// included). Longer data records are rejected with ERR_BAD_SREC_FILE.
constexpr std::size_t kSRecordWorkingBuffer = 128;

// Reads `path` into `target`: fills its windows with 0xFF, stores the bytes of
// every S1/S2/S3 record and rebuilds the region list; S0, S5-S9 and other
// types are traced and otherwise ignored. Data, count (S5/S6) and end
// records (S7-S9) must hold hex digits only, and nothing but line ends may
// follow their checksum. A file without an end record is refused unless a
// count record in it matches the number of data records (some tools write
// no end record without a start address, but a count) or
// `allow_missing_end_record`: a file cut at a line boundary looks whole
// otherwise. A file is refused at its first record that is not one (a
// large file of something else is never read whole), and the memory the
// reader takes beyond the windows is bounded whatever the file.
// With `range_check` the regions are checked against `reserved`. Writes the
// "SRE line ..." trace lines. Returns SUCCESS (a file without data records
// gives an empty region list), ERR_FILEIO, ERR_BAD_SREC_FILE,
// ERR_BAD_SREC_ADDR, ERR_BAD_SREC_CHECKSUM or ERR_TOO_MANY_RANGES. On failure
// the windows hold what was read so far.
ResultCode ReadSRecordFile(std::span<const MemRegion> reserved, ImageBuffer& target,
                           const std::string& path, bool range_check, bool allow_missing_end_record = false);

// The firmware image a job downloads: read with the range check on, and
// refused with ERR_BAD_SREC_FILE when it holds no data (a job would end in
// success with nothing written).
ResultCode ReadFirmwareImage(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                             bool allow_missing_end_record = false);

}  // namespace torvane
