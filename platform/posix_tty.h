#pragma once
// What the POSIX download and service devices share: opening a serial
// device for this process alone, the line speeds, and poll() deadlines.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace torvane {

// False when termios has no constant for `baud`.
bool SpeedForBaud(std::uint32_t baud, speed_t* speed);
// 0 for a constant outside the table.
std::uint32_t BaudForSpeed(speed_t speed);

// Opens `path` read/write, non-blocking, as a terminal that no other process
// holds (flock and TIOCEXCL). Returns the descriptor, or -1 with `*error`
// set to the errno value.
int OpenExclusiveTty(const std::string& path, int* error);

// Milliseconds left until `deadline` for poll(), rounded up so that a wait
// never ends just before it; 0 once it has passed.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace torvane
