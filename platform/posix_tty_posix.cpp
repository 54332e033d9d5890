#include "platform/posix_tty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

int OpenExclusiveTty(const std::string& path, int* error) {
  if (path.empty()) {
    *error = ENOENT;
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *error = ENOTTY;
    return -1;
  }
  // "Without sharing": another link or station process holding the port keeps it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  (void)::ioctl(fd, TIOCEXCL);
  *error = 0;
  return fd;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace torvane
