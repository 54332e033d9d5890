#pragma once
// The files the OPEN dialog offers, for both console windows: one list, so
// that neither window offers a format the other does not, each written in
// its toolkit's filter form here rather than by the window.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/firmware_file.h"

namespace torvane::console {

struct ImageFileType {
  std::string_view name;
  // Blank-separated name patterns.
  std::string_view patterns;
  // How the station reads a file the patterns match; none: any format.
  std::optional<ImageFormat> format;
};

// S-records first, as the station always offered; then the formats other
// tools write, and any file, whose format its name then decides.
inline constexpr ImageFileType kImageFileTypes[] = {
    {"S-RECORD File", "*.s3", ImageFormat::kSRecord},
    {"Intel HEX File", "*.hex *.ihex", ImageFormat::kIntelHex},
    {"Binary File", "*.bin", ImageFormat::kBinary},
    {"All Files", "*", std::nullopt},
};

// Qt's form: "Name (*.a *.b);;Name (*.c)".
inline std::string QtFileFilter(std::span<const ImageFileType> types = kImageFileTypes) {
  std::string filter;
  for (const ImageFileType& type : types) {
    if (!filter.empty()) filter += ";;";
    filter.append(type.name).append(" (").append(type.patterns).append(")");
  }
  return filter;
}

// The Win32 open dialog's form, UTF-8 for the window to widen: the text
// shown, then the patterns separated by ";", each ended by a NUL, and one
// NUL more after the last pair. The text shown names the patterns too, as
// Windows' own dialogs do.
inline std::string Win32FileFilter(std::span<const ImageFileType> types = kImageFileTypes) {
  std::string filter;
  for (const ImageFileType& type : types) {
    std::string patterns(type.patterns);
    for (char& c : patterns) {
      if (c == ' ') c = ';';
    }
    filter.append(type.name).append(" (").append(patterns).append(")");
    filter.push_back('\0');
    filter.append(patterns);
    filter.push_back('\0');
  }
  filter.push_back('\0');
  return filter;
}

}  // namespace torvane::console
