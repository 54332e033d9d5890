#pragma once
// Raw binary firmware images: the file's bytes, in order, from a base
// address the user gives (the file itself names no address).

#include <cstdint>
#include <span>
#include <string>

#include "image/image_buffer.h"
#include "image/result_code.h"

namespace torvane {

// Reads the bytes of `path` into `target` at `base` .. base + size - 1, one
// region, which may span windows that meet. The windows are filled with
// 0xFF first. Every address is checked before any byte is read: an address
// no window holds is ERR_BAD_SREC_ADDR ("BIN offset N: Address outside
// buffers ! ..." with the file offset of the first such byte), and so is a
// file that runs past 0xFFFFFFFF, so a file of any size costs no reading
// unless it fits. With `range_check` the region is checked against
// `reserved`. An empty file gives an empty region list. Returns SUCCESS,
// ERR_FILEIO (also when the file ends before the size it had when opened),
// ERR_BAD_SREC_ADDR.
ResultCode ReadBinaryImageFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                               std::uint32_t base, bool range_check);

}  // namespace torvane
