#pragma once
// POSIX line speeds: the rates the station's serial links use and the
// termios constants that name them. Used by the download and service
// devices alike.

#include <termios.h>

#include <cstdint>

namespace torvane {

// False when termios has no constant for `baud`.
bool SpeedForBaud(std::uint32_t baud, speed_t* speed);
// 0 for a constant outside the table.
std::uint32_t BaudForSpeed(speed_t speed);

}  // namespace torvane
