#pragma once
// The handset family of the model table: chooses the chip types file, the
// hand-over variant and the Setup payload. 0 is the default family, 1..6 the
// special handset families.

#include <cstdint>

namespace torvane {

using ModelFamily = std::uint32_t;
inline constexpr ModelFamily kMaxModelFamily = 6;

}  // namespace torvane
