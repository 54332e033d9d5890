/*
 * Loads a raw binary file into an image buffer, starting at a base address the caller gives. It
 * opens the file, takes its size, erases the windows and refuses a size that runs past the 32-bit
 * address space. ImagePlacer then places every byte window by window, giving one destination piece
 * per placement. Only after Finish accepts the layout are the bytes read into those pieces, in
 * file order. The regions are then traced and, on request, checked against the reserved list.
 */
#include "image/binary_image_reader.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "image/image_placer.h"
#include "image/record_file.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// One placement: where in a window the next file bytes go, and how many of them.
struct Piece {
  std::uint8_t* dest;
  std::uint32_t bytes;
};

}  // namespace

ResultCode ReadBinaryImageFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                               std::uint32_t base, bool range_check) {
  // Cleared first, so an open or size failure leaves no regions behind.
  target.region_count = 0;
  Trace("Loading binary file (RangeCheck=%s)\n", range_check ? "On" : "Off");
  Trace("File: %s\n", path.c_str());

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ERR_FILEIO;
  FileCloser closer(file);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return ERR_FILEIO;
  Trace("Loading binary file (Size = %llu Bytes) at 0x%08lx...\n", static_cast<unsigned long long>(size),
        static_cast<ulong>(base));

  EraseWindows(target);

  // The check runs in 64 bits, so base 0 admits 4 GB. With base 0xFFFFFFF0 there are 0x10 bytes of
  // room: a 16-byte file fits, a 17-byte file is refused.
  if (size > 0x100000000ull - base) {
    Trace("BIN offset %llu: Data beyond the end of the address space ! %llu Bytes at 0x%08lx\n",
          0x100000000ull - base, static_cast<unsigned long long>(size), static_cast<ulong>(base));
    return ERR_BAD_SREC_ADDR;
  }

  // Placed first, read after: a file that does not fit is refused before
  // any of it is read. One piece per window at most.
  ImagePlacer placer(target, "BIN offset");
  std::vector<Piece> pieces;
  std::uint64_t offset = 0;
  while (offset < size) {
    Piece piece{};
    // The check above keeps base + offset below 2^32, so the cast loses nothing.
    const std::uint32_t address = static_cast<std::uint32_t>(base + offset);
    if (ResultCode rc = placer.PlaceUpTo(address, size - offset, static_cast<ulong>(offset), piece.dest, piece.bytes);
        rc != SUCCESS) {
      return rc;
    }
    pieces.push_back(piece);
    offset += piece.bytes;
  }
  if (ResultCode rc = placer.Finish(static_cast<ulong>(size - 1)); rc != SUCCESS) return rc;

  offset = 0;
  for (const Piece& piece : pieces) {
    // The pieces are contiguous and in file order, so sequential freads fill them without seeking.
    const std::size_t got = std::fread(piece.dest, 1, piece.bytes, file);
    if (got != piece.bytes) {
      Trace("BIN offset %llu: The file ended before its %llu Bytes\n", static_cast<unsigned long long>(offset + got),
            static_cast<unsigned long long>(size));
      return ERR_FILEIO;
    }
    offset += piece.bytes;
  }

  TraceImageRegions(target, "binary file");
  return range_check ? CheckReservedRegions(reserved, target) : SUCCESS;
}

}  // namespace torvane
