#pragma once
// What the POSIX download and service devices share: opening a serial
// device for this process alone, the line speeds and settings, and release.

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/serial_device.h"

namespace torvane {

// False when termios has no constant for `baud`.
bool SpeedForBaud(std::uint32_t baud, speed_t* speed);
// 0 for a constant outside the table.
std::uint32_t BaudForSpeed(speed_t speed);

// Opens `path` read/write, non-blocking, as a terminal that no other process
// holds (flock and TIOCEXCL). Returns the descriptor, or -1 with `*error`
// set to the errno value.
int OpenExclusiveTty(const std::string& path, int* error);

// Makes the terminal `fd` a raw line with the rate, data bits, parity, stop
// bits, parity checking and modem-control lines of `line`: no echo, line
// editing, translation, signals or flow control (whatever `plain_line`
// says), and reads that return what the driver holds (callers time them with
// PollUntil). Two stop bits stand in for one and a half. False when the
// driver refuses the settings or a value is out of range. Modem-control
// requests a pseudo-terminal refuses do not count as failures.
bool ApplyRawLine(int fd, const SerialLineSettings& line);

// Discards both queues, lifts the exclusive hold and closes `fd`.
void CloseTty(int fd);

}  // namespace torvane
