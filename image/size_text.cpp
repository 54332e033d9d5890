/*
 * Formats a byte count in KB or MB by shifting right 10 or 20 bits, so 10000 gives "9 KB (10000
 * Bytes)".
 */
#include "image/size_text.h"

#include "platform/text.h"

namespace torvane {

std::string SizeText(std::uint32_t bytes) {
  const unsigned long n = bytes;
  if (n < 8192) return Format("%lu Bytes", n);
  if (n < 8388608) return Format("%lu KB (%lu Bytes)", n >> 10, n);
  return Format("%lu MB (%lu Bytes)", n >> 20, n);
}

}  // namespace torvane
