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

// A raw line: no echo, line editing, translation, signals or flow control;
// reads return what the driver holds (callers time them with poll()).
struct RawLineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;   // 5..8
  std::uint8_t parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  bool two_stop_bits = false;   // also stands in for one and a half
  bool parity_check = false;
  bool dtr_on = false;
  bool rts_on = false;
};

// Applies `line` to the terminal `fd`. False when the driver refuses it or a
// value is out of range. Modem-control requests a pseudo-terminal refuses
// do not count as failures.
bool ApplyRawLine(int fd, const RawLineSettings& line);

// Milliseconds left until `deadline` for poll(), rounded up so that a wait
// never ends just before it; 0 once it has passed.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace torvane
