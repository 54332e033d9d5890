#pragma once
// The firmware image in whichever format the user has it: Motorola
// S-records, Intel HEX or raw binary, told apart by the file's name and
// whether a base address was given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/image_buffer.h"
#include "image/result_code.h"

namespace torvane {

enum class ImageFormat { kSRecord, kIntelHex, kBinary };

struct FirmwareFileOptions {
  // Accept a text image without its end record (S7-S9; Intel HEX's 01).
  bool allow_missing_end_record = false;
  // Where a raw binary image's first byte goes; given, the file is raw bytes.
  std::optional<std::uint32_t> base;
};

// ".hex" or ".ihex" (in any case): Intel HEX; else with a base, or ".bin":
// raw binary; anything else: S-records.
ImageFormat ImageFormatOf(const std::string& path, bool have_base);

// "S-record", "Intel HEX", "binary".
const char* ImageFormatName(ImageFormat format);

// Why `path` is no file an image can be read from, or "": a FIFO, a
// device, a socket or a directory (a reader opening a FIFO would wait for a
// writer for ever). Told by the file's type, without opening it; a path
// that does not exist is left to the reader, which names it.
std::string NotAnImageFileProblem(const std::string& path);

// Why `path` cannot be read with `options` whatever it holds, or "": a raw
// binary without a base address (it names no address of its own), a base
// for an Intel HEX file (its records carry their addresses).
std::string FirmwareOptionsProblem(const std::string& path, const FirmwareFileOptions& options);

// The text format `path` is written in, told by its first record as the
// readers would take it: S-records or Intel HEX; nothing for anything else
// (raw bytes) and for a file that cannot be read.
std::optional<ImageFormat> TextFormatOfContent(const std::string& path);

// Why `options` read `path` as raw bytes although it holds S-records or
// Intel HEX, or "": a base address put on such a file would send its text to
// the handset instead of the data its records place at their own addresses.
// Apart from FirmwareOptionsProblem because it reads the file, and because
// an operator may insist on the raw bytes of a text file; a caller that
// lets them skips it.
std::string BinaryContentProblem(const std::string& path, const FirmwareFileOptions& options);

// Reads `path` in the format ImageFormatOf chooses, with that format's
// reader and its result codes; ERR_BAD_PARAMS (the problem traced) when
// FirmwareOptionsProblem names one. An image without data reads as an
// empty region list.
ResultCode ReadImageFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                         bool range_check, const FirmwareFileOptions& options);

// The firmware image a job downloads: ReadImageFile with the range check
// on, and refused with ERR_BAD_SREC_FILE when it holds no data (a job would
// end in success with nothing written).
ResultCode ReadFirmwareFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                            const FirmwareFileOptions& options);

}  // namespace torvane
