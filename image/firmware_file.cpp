#include "image/firmware_file.h"

#include <string_view>

#include "image/binary_image_reader.h"
#include "image/ihex_reader.h"
#include "image/srecord_reader.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

// The name's last dot and what follows, within the last path component.
bool HasExtension(const std::string& path, std::string_view extension) {
  const std::size_t dot = path.find_last_of(".");
  const std::size_t separator = path.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return false;
  return EqualsNoCase(std::string_view(path).substr(dot), extension);
}

bool NamesIntelHex(const std::string& path) { return HasExtension(path, ".hex") || HasExtension(path, ".ihex"); }

}  // namespace

ImageFormat ImageFormatOf(const std::string& path, bool have_base) {
  if (NamesIntelHex(path)) return ImageFormat::kIntelHex;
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

ResultCode ReadImageFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                         bool range_check, const FirmwareFileOptions& options) {
  if (const std::string problem = FirmwareOptionsProblem(path, options); !problem.empty()) {
    target.region_count = 0;
    Trace("Image %s: %s\n", path.c_str(), problem.c_str());
    return ERR_BAD_PARAMS;
  }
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
  const ImageFormat format = ImageFormatOf(path, options.base.has_value());
  if (format == ImageFormat::kSRecord) {
    return ReadFirmwareImage(reserved, target, path, options.allow_missing_end_record);
  }
  const ResultCode rc = ReadImageFile(reserved, target, path, true, options);
  if (rc == SUCCESS && target.region_count == 0) {
    Trace("No data %s %s file %s\n", format == ImageFormat::kBinary ? "in" : "records in",
          ImageFormatName(format), path.c_str());
    return ERR_BAD_SREC_FILE;
  }
  return rc;
}

}  // namespace torvane
