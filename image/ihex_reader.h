#pragma once
// Intel HEX reader for firmware images.

#include <cstddef>
#include <span>
#include <string>

#include "image/image_buffer.h"
#include "image/result_code.h"

namespace torvane {

// Longest record accepted, from its ":" up to the next ":": 255 data bytes
// (521 characters) and a few line-end characters. Longer records are
// rejected with ERR_BAD_SREC_FILE.
constexpr std::size_t kIntelHexWorkingBuffer = 528;

// Reads `path` into `target` as the S-record reader does (windows filled
// with 0xFF first, the same window, overlap and region checks and result
// codes), with "HEX line ..." trace lines. Record types: 00 data, 01 end of
// file, 02 extended segment address (the data address is the segment times
// 16 plus the record's 16-bit offset; a record may not run past the end of
// its 64 KB segment), 04 extended linear address (the upper 16 bits of the
// data addresses); 03 and 05, start addresses, are traced and ignored. Any
// other type, a character that is no hex digit, anything but line ends
// after the checksum, a count that does not match the record's length or
// type, and any record after the end of file record are ERR_BAD_SREC_FILE;
// a checksum mismatch is ERR_BAD_SREC_CHECKSUM. A file without an end of
// file record is refused (ERR_BAD_SREC_FILE) unless
// `allow_missing_end_record`. A file is refused at its first record that is
// not one, and the memory the reader takes beyond the windows is bounded
// whatever the file. With `range_check` the regions are checked against
// `reserved`. Returns SUCCESS (a file without data gives an empty region
// list), ERR_FILEIO, ERR_BAD_SREC_FILE, ERR_BAD_SREC_ADDR,
// ERR_BAD_SREC_CHECKSUM or ERR_TOO_MANY_RANGES. On failure the windows hold
// what was read so far.
ResultCode ReadIntelHexFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                            bool range_check, bool allow_missing_end_record = false);

}  // namespace torvane
