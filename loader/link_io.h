#pragma once
// Whole-or-nothing transfers on the download link, as both loader protocols
// use them: a short send or read counts as a failure.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "loader/fourcc.h"

namespace torvane {

class DownloadLink;

bool SendAll(DownloadLink& link, const void* data, std::size_t length);
// One little-endian word (a length, an address, a CRC or a FourCC).
bool SendWord(DownloadLink& link, std::uint32_t value);
// Reads one little-endian word; `*got` (optional) gets the bytes that came.
bool ReceiveWord(DownloadLink& link, std::uint32_t* value, std::size_t* got = nullptr);

// Sets the link's read time-out for a scope and puts the one it replaced
// back when the scope ends, on every path. When the driver refuses the new
// time-out the old one stays and there is nothing to put back.
class ScopedReadTimeout {
 public:
  ScopedReadTimeout(DownloadLink& link, std::uint32_t ms);
  ~ScopedReadTimeout();
  ScopedReadTimeout(const ScopedReadTimeout&) = delete;
  ScopedReadTimeout& operator=(const ScopedReadTimeout&) = delete;

 private:
  DownloadLink& link_;
  std::optional<std::uint32_t> previous_;
};

// The four characters of a word for the "%c%c%c%c" log formats.
struct WordChars {
  explicit WordChars(FourCC w)
      : c{static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF), static_cast<char>((w >> 16) & 0xFF),
          static_cast<char>(w >> 24)} {}
  char c[4];
};

}  // namespace torvane
