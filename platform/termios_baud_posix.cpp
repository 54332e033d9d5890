#include "platform/termios_baud.h"

namespace torvane {

namespace {

struct BaudEntry {
  std::uint32_t baud;
  speed_t speed;
};

// Every rate the console and the station line use, and the common ones around them.
constexpr BaudEntry kBaudTable[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600},
};

}  // namespace

bool SpeedForBaud(std::uint32_t baud, speed_t* speed) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.baud == baud) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

std::uint32_t BaudForSpeed(speed_t speed) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.speed == speed) return e.baud;
  }
  return 0;
}

}  // namespace torvane
