#pragma once

#include <cstdint>
#include <string>

namespace torvane {

// Byte count for log lines: "%lu Bytes" below 8192, "%lu KB (%lu Bytes)" below
// 8 MB, "%lu MB (%lu Bytes)" above. Returned by value so that any number of
// threads and size texts can share one formatted line.
std::string SizeText(std::uint32_t bytes);

}  // namespace torvane
