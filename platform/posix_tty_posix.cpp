#include "platform/posix_tty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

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

// USB-serial adapters hold received bytes up to their latency timer (often
// 16 ms) before passing them on, which every command/answer exchange pays.
// The driver's low-latency flag asks for them at once where the driver has
// it; a pseudo-terminal or a driver without it simply says no.
void AskForLowLatency(int fd) {
#if defined(__linux__)
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  (void)::ioctl(fd, TIOCSSERIAL, &serial);
#else
  (void)fd;
#endif
}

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
  AskForLowLatency(fd);
  *error = 0;
  return fd;
}

bool ApplyRawLine(int fd, const SerialLineSettings& line) {
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) return false;
  speed_t speed;
  if (!SpeedForBaud(line.baud, &speed)) return false;
  tcflag_t size;
  switch (line.data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  if (line.parity > kParitySpace || line.stop_bits > kTwoStopBits) return false;

  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  switch (line.parity) {
    case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
    case kParityEven: t.c_cflag |= PARENB; break;
    case kParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.stop_bits != kOneStopBit) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
  if (line.parity_check) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;

  // A pseudo-terminal has no modem-control lines and refuses these
  // requests; that does not make the line unusable.
  const int dtr = TIOCM_DTR;
  const int rts = TIOCM_RTS;
  (void)::ioctl(fd, line.dtr_on ? TIOCMBIS : TIOCMBIC, &dtr);
  (void)::ioctl(fd, line.rts_on ? TIOCMBIS : TIOCMBIC, &rts);
  return true;
}

void CloseTty(int fd) {
  ::tcflush(fd, TCIOFLUSH);
  (void)::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace torvane
