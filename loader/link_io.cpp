/*
 * Implements whole-or-nothing sends and receives and the scoped read time-out on top of
 * DownloadLink.
 */
#include "loader/link_io.h"

#include "loader/download_link.h"

namespace torvane {

bool SendAll(DownloadLink& link, const void* data, std::size_t length) {
  std::size_t written = 0;
  // Success needs both the driver's report and a full count, so a partial write fails.
  return link.Send(data, length, &written) && written == length;
}

bool SendWord(DownloadLink& link, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLe32(bytes, value);
  return SendAll(link, bytes, 4);
}

bool ReceiveWord(DownloadLink& link, std::uint32_t* value, std::size_t* got) {
  std::uint8_t bytes[4];
  const std::size_t n = link.Receive(bytes, 4);
  // The count is reported even on a short read, so callers can tell no bytes from some.
  if (got != nullptr) *got = n;
  if (n != 4) return false;
  *value = GetLe32(bytes);
  return true;
}

ScopedReadTimeout::ScopedReadTimeout(DownloadLink& link, std::uint32_t ms)
    : link_(link), previous_(link.SetReadTimeout(ms)) {}

ScopedReadTimeout::~ScopedReadTimeout() {
  if (previous_) link_.SetReadTimeout(*previous_);
}

}  // namespace torvane
