/*
 * Picks a firmware image's format from its file name and from whether a base address was given,
 * screens the path and options, and hands off to the matching reader. The screening runs in order:
 * first the file type (no directories, FIFOs, devices or sockets), then options that contradict
 * the format. BinaryContentProblem is separate: it reads up to the first kilobyte and looks for an
 * S-record or Intel HEX first record. ReadFirmwareFile adds the download rules. S-records go to
 * ReadFirmwareImage. The other formats are read with the range check on and refused when they hold
 * no data.
 */
#include "image/firmware_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "image/binary_image_reader.h"
#include "image/hex_digits.h"
#include "image/ihex_reader.h"
#include "image/record_file.h"
#include "image/srecord_reader.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

// The name's last dot and what follows, within the last path component.
bool HasExtension(const std::string& path, std::string_view extension) {
  // A dot before the last separator belongs to a directory, so "dir.hex/image" has no extension.
  // substr(dot) keeps the dot, which is then compared case-insensitively with, for example,
  // ".hex".
  const std::size_t dot = path.find_last_of(".");
  const std::size_t separator = path.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return false;
  return EqualsNoCase(std::string_view(path).substr(dot), extension);
}

bool NamesIntelHex(const std::string& path) { return HasExtension(path, ".hex") || HasExtension(path, ".ihex"); }

// More than the longest first record of either format (an Intel HEX record
// of 255 data bytes, 521 characters) and the character after it: a record
// that ends where the sample ends ends the file.
constexpr std::size_t kContentSample = 1024;

// text[from, end) is all hex digits, and the record ends there: at a line
// end, the next record's `marker` (the readers need no line ends) or the end
// of the file.
bool HexDigitsUpToRecordEnd(std::string_view text, std::size_t from, std::size_t end, char marker) {
  // A record whose end lies past the bytes read is treated as cut off and not recognised.
  if (text.size() < end) return false;
  for (std::size_t i = from; i < end; ++i) {
    // HexDigitValue sets the kNotHex bit for any character that is not a hex digit.
    if ((HexDigitValue(static_cast<unsigned char>(text[i])) & kNotHex) != 0) return false;
  }
  // A record that ends exactly where the sample ends counts as ending the file. This holds because
  // the sample is longer than any first record.
  return end == text.size() || text[end] == '\r' || text[end] == '\n' || text[end] == marker;
}

// "S", the type digit, the count, then as many bytes (address, data,
// checksum) as it says, at least an address of two and the checksum.
bool StartsWithSRecord(std::string_view text) {
  // The check needs at least "S", the type digit and the two count digits.
  if (text.size() < 4 || text[0] != 'S' || text[1] < '0' || text[1] > '9') return false;
  const std::uint16_t count = HexPair(text.data() + 2);
  // A count of 3 is the least: two address bytes and the checksum. For "S113...", count 0x13 = 19
  // bytes is 38 digits, so the record runs from position 4 to 42.
  if ((count & kNotHex) != 0 || count < 3) return false;
  return HexDigitsUpToRecordEnd(text, 4, 4 + 2 * std::size_t{count}, 'S');
}

// ":", the count, the offset, a known record type, the data bytes the count
// says and the checksum.
bool StartsWithIntelHexRecord(std::string_view text) {
  constexpr std::size_t kShortest = 11;
  // 11 characters: the ':', 2 count digits, 4 offset digits, 2 type digits and 2 checksum digits.
  if (text.size() < kShortest || text[0] != ':') return false;
  const std::uint16_t count = HexPair(text.data() + 1);
  const std::uint16_t type = HexPair(text.data() + 7);
  if (((count | type) & kNotHex) != 0 || type > 5) return false;
  // With count 0x10 the end is 11 + 32 = 43, and positions 1 to 42 must all be hex digits.
  return HexDigitsUpToRecordEnd(text, 1, kShortest + 2 * std::size_t{count}, ':');
}

}  // namespace

ImageFormat ImageFormatOf(const std::string& path, bool have_base) {
  // The Intel HEX extension wins over a base address. A ".hex" file given a base is then refused
  // by FirmwareOptionsProblem rather than read as binary.
  if (NamesIntelHex(path)) return ImageFormat::kIntelHex;
  // A base address makes any other name binary, so "image.s3" with a base is read as raw bytes.
  if (have_base || HasExtension(path, ".bin")) return ImageFormat::kBinary;
  return ImageFormat::kSRecord;
}

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kIntelHex: return "Intel HEX";
    case ImageFormat::kBinary: return "binary";
    case ImageFormat::kSRecord: break;
  }
  return "S-record";
}

std::string NotAnImageFileProblem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // On a status error the path is left to the reader, which then reports its own failure.
  const fs::file_type type = fs::status(path, error).type();
  if (error) return {};
  switch (type) {
    case fs::file_type::regular:
    // A missing path is left to the reader, so its message names the file.
    case fs::file_type::not_found:
    case fs::file_type::none: return {};
    case fs::file_type::directory: return "a directory, not a file";
    case fs::file_type::fifo: return "a FIFO (named pipe), not a file: it would be read only as a writer fills it";
    case fs::file_type::socket: return "a socket, not a file";
    case fs::file_type::block:
    case fs::file_type::character: return "a device, not a file";
    default: break;
  }
  // Any other type, for example one the platform reports as unknown, is refused in general terms.
  return "not a regular file";
}

std::string FirmwareOptionsProblem(const std::string& path, const FirmwareFileOptions& options) {
  const ImageFormat format = ImageFormatOf(path, options.base.has_value());
  if (format == ImageFormat::kBinary && !options.base) {
    return "a binary image needs a base address, the address of its first byte";
  }
  if (format == ImageFormat::kIntelHex && options.base) {
    return "an Intel HEX image takes no base address: its records carry their addresses";
  }
  return {};
}

std::optional<ImageFormat> TextFormatOfContent(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  FileCloser closer(file);
  char sample[kContentSample];
  // Only the bytes actually read form the text, so an empty or short file matches neither format.
  const std::string_view text(sample, std::fread(sample, 1, sizeof sample, file));
  if (StartsWithSRecord(text)) return ImageFormat::kSRecord;
  if (StartsWithIntelHexRecord(text)) return ImageFormat::kIntelHex;
  return std::nullopt;
}

std::string BinaryContentProblem(const std::string& path, const FirmwareFileOptions& options) {
  // Only a path about to be read as raw binary is sniffed.
  if (ImageFormatOf(path, options.base.has_value()) != ImageFormat::kBinary) return {};
  const std::optional<ImageFormat> text = TextFormatOfContent(path);
  if (!text) return {};
  return std::string(*text == ImageFormat::kIntelHex ? "an Intel HEX" : "an S-record") +
         " file, not a raw binary: its records carry their own addresses, so a base address does not apply";
}

ResultCode ReadImageFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                         bool range_check, const FirmwareFileOptions& options) {
  if (const std::string problem = NotAnImageFileProblem(path); !problem.empty()) {
    // Clears the region count, so the caller sees no regions from a refused path.
    target.region_count = 0;
    Trace("Image %s: %s\n", path.c_str(), problem.c_str());
    return ERR_FILEIO;
  }
  if (const std::string problem = FirmwareOptionsProblem(path, options); !problem.empty()) {
    target.region_count = 0;
    Trace("Image %s: %s\n", path.c_str(), problem.c_str());
    return ERR_BAD_PARAMS;
  }
  // options.base holds a value in the binary case, because a binary format without a base was
  // refused just above.
  switch (ImageFormatOf(path, options.base.has_value())) {
    case ImageFormat::kIntelHex:
      return ReadIntelHexFile(reserved, target, path, range_check, options.allow_missing_end_record);
    case ImageFormat::kBinary:
      return ReadBinaryImageFile(reserved, target, path, *options.base, range_check);
    case ImageFormat::kSRecord: break;
  }
  return ReadSRecordFile(reserved, target, path, range_check, options.allow_missing_end_record);
}

ResultCode ReadFirmwareFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                            const FirmwareFileOptions& options) {
  if (const std::string problem = NotAnImageFileProblem(path); !problem.empty()) {
    target.region_count = 0;
    Trace("Image %s: %s\n", path.c_str(), problem.c_str());
    return ERR_FILEIO;
  }
  const ImageFormat format = ImageFormatOf(path, options.base.has_value());
  // A format of S-record means no base was given, so the options check has nothing to find. These
  // files skip it and the no-data check below.
  if (format == ImageFormat::kSRecord) {
    return ReadFirmwareImage(reserved, target, path, options.allow_missing_end_record);
  }
  const ResultCode rc = ReadImageFile(reserved, target, path, true, options);
  // For example, an empty binary file reads with SUCCESS and zero regions and is refused here.
  if (rc == SUCCESS && target.region_count == 0) {
    // This traces "No data in binary file ..." or "No data records in Intel HEX file ...".
    Trace("No data %s %s file %s\n", format == ImageFormat::kBinary ? "in" : "records in",
          ImageFormatName(format), path.c_str());
    return ERR_BAD_SREC_FILE;
  }
  return rc;
}

}  // namespace torvane
