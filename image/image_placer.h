#pragma once
// Where the bytes of an image file go: the window of the image buffer that
// holds their address, and the region list that says which addresses the
// file filled. Every image reader (S-records, Intel HEX, raw binary) places
// its bytes through one of these, so the windows, overlaps and region bound
// are checked the same way whatever the file's format.

#include <cstdint>
#include <span>

#include "image/image_buffer.h"
#include "image/result_code.h"

namespace torvane {

class ImagePlacer {
 public:
  // `where` starts every trace line with the position in the file the
  // reader passes along: "SRE line" with a record number, "BIN offset" with
  // a byte offset.
  ImagePlacer(ImageBuffer& target, const char* where) : target_(target), where_(where) {}

  // Room for a record of `bytes` (at least 1) bytes at `address`: the window
  // of the previous record when it holds `address`, else the first
  // allocated window that does. Sets `dest` to the host memory of
  // `address`. ERR_BAD_SREC_ADDR when no window holds `address` ("Address
  // outside buffers"), when the bytes run past the window's end, or when
  // the bytes overlap a region already closed; ERR_TOO_MANY_RANGES when a
  // new region would not fit the list. Bytes that continue the previous
  // record extend its region; any others close it and open a new one.
  ResultCode Place(std::uint32_t address, std::uint32_t bytes, unsigned long position, std::uint8_t*& dest);

  // As Place, for a run of bytes that may span adjacent windows: room for as
  // many of `bytes` (at least 1) as the window holding `address` takes from
  // there; `placed` receives that count. The caller places the rest at
  // address + placed.
  ResultCode PlaceUpTo(std::uint32_t address, std::uint64_t bytes, unsigned long position, std::uint8_t*& dest,
                       std::uint32_t& placed);

  // Closes the open region, if any, at the end of the file; `position` is
  // that of the last record. The region list is then sorted and merged.
  ResultCode Finish(unsigned long position);

 private:
  // Makes the window that holds `address` the current one; false when none does.
  bool EnterWindow(std::uint32_t address, unsigned long position);
  ResultCode Track(std::uint32_t address, std::uint32_t last, unsigned long position);
  ResultCode CloseRegion(unsigned long position);

  ImageBuffer& target_;
  const char* where_;
  std::uint32_t window_ = 0;
  bool open_ = false;
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
};

// Fills every allocated window with 0xFF, the erased state of flash, so the
// bytes no record fills read as untouched.
void EraseWindows(ImageBuffer& target);

// "There is 1 memory region in the <file_kind>:" (or "There are N ...") and
// one line per region with its start, end and size.
void TraceImageRegions(const ImageBuffer& target, const char* file_kind);

// Traces the first image region that meets a reserved region ("Attempt to
// write to reserved region ...") and returns ERR_BAD_SREC_ADDR; SUCCESS when
// none does.
ResultCode CheckReservedRegions(std::span<const MemRegion> reserved, const ImageBuffer& target);

}  // namespace torvane
