#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix_poll.h"
#include "platform/posix_tty.h"
#include "platform/serial_device.h"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { kReady, kTimeout, kHangUp, kFailed };

// Waits for `events` on `fd` until `deadline`. A line whose far end has gone
// (a pseudo-terminal whose master closed, a tty that hung up) reports itself
// readable for ever while reads return nothing, so hang-up and error
// conditions are told apart from readiness.
Wait WaitFor(int fd, short events, PollDeadline deadline) {
  pollfd p{fd, events, 0};
  const int r = PollUntil(&p, 1, deadline);
  if (r == 0) return Wait::kTimeout;
  if (r < 0) return Wait::kFailed;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::kHangUp;
  return (p.revents & events) ? Wait::kReady : Wait::kFailed;
}

class PosixSerialDevice final : public SerialDevice {
 public:
  explicit PosixSerialDevice(int fd) : fd_(fd) {}
  ~PosixSerialDevice() override { Close(); }

  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return fd_ >= 0; }

  bool GetLineSettings(SerialLineSettings* s) override {
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return false;
    s->baud = BaudForSpeed(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: s->data_bits = 5; break;
      case CS6: s->data_bits = 6; break;
      case CS7: s->data_bits = 7; break;
      default: s->data_bits = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
      s->parity = kParityNone;
    } else if (t.c_cflag & CMSPAR) {
      s->parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
    } else {
      s->parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
    }
    s->stop_bits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    s->parity_check = (t.c_iflag & INPCK) != 0;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
      s->dtr_on = (lines & TIOCM_DTR) != 0;
      s->rts_on = (lines & TIOCM_RTS) != 0;
    } else {
      s->dtr_on = false;
      s->rts_on = false;
    }
    s->plain_line = false;
    return true;
  }

  bool SetLineSettings(const SerialLineSettings& s) override { return ApplyRawLine(fd_, s); }

  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    if (fd_ < 0) return false;
    timeouts_ = timeouts;
    return true;
  }

  void Purge(bool, bool input, bool output) override {
    if (fd_ < 0 || (!input && !output)) return;
    ::tcflush(fd_, input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH));
  }

  // termios latches no error state that blocks later transfers.
  void ClearError() override {}

  bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) override {
    *count = 0;
    *failed = false;
    if (fd_ < 0) return false;
    if (length == 0) return true;
    auto* out = static_cast<unsigned char*>(buffer);
    const bool total = timeouts_.read_mode == SerialTimeouts::ReadMode::kTotal;
    const bool unlimited = total && timeouts_.read_ms == 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts_.read_ms);
    for (;;) {
      const ssize_t n = ::read(fd_, out + *count, length - *count);
      if (n > 0) {
        *count += static_cast<std::size_t>(n);
        if (*count == length) return true;
        // "First byte" reads end as soon as something has come.
        if (!total) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        *failed = true;
        NoteGone(errno);
        TakeWhatIsLeftThenWaitOut(out, length, count, total, unlimited, deadline);
        return true;
      }
      // Nothing queued right now (a raw tty with no minimum count reads 0).
      if (!unlimited && Clock::now() >= deadline) return true;
      const Wait w = WaitFor(fd_, POLLIN, unlimited ? kNoDeadline : deadline);
      if (w == Wait::kReady) continue;
      if (w == Wait::kTimeout) return true;
      *failed = true;
      if (w == Wait::kHangUp) {
        gone_ = true;
        if (gone_reason_.empty()) gone_reason_ = "hung up";
        TakeWhatIsLeftThenWaitOut(out, length, count, total, unlimited, deadline);
      }
      return true;
    }
  }

  // A dead line still ends a read only at its time-out, as a silent one would:
  // callers that read in a loop until their own deadline then wait instead of
  // spinning on reads that fail at once. Those that can end early ask Gone().
  void TakeWhatIsLeftThenWaitOut(unsigned char* out, std::size_t length, std::size_t* count,
                                 bool total, bool unlimited, Clock::time_point deadline) {
    TakeWhatIsLeft(out, length, count);
    if (*count == length || (!total && *count > 0) || unlimited) return;
    std::this_thread::sleep_until(deadline);
  }

  void TakeWhatIsLeft(unsigned char* out, std::size_t length, std::size_t* count) {
    while (*count < length) {
      const ssize_t n = ::read(fd_, out + *count, length - *count);
      if (n <= 0) break;
      *count += static_cast<std::size_t>(n);
    }
  }

  // An error that means the device is no more (an unplugged USB adapter
  // reads EIO, a vanished device ENXIO or ENODEV): true, and remembered.
  bool NoteGone(int error) {
    if (error != EIO && error != ENXIO && error != ENODEV) return false;
    gone_ = true;
    gone_reason_ = std::system_category().message(error);
    return true;
  }

  bool Write(const void* data, std::size_t length, std::size_t* count, bool* failed) override {
    *count = 0;
    *failed = false;
    if (fd_ < 0) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    const bool limited = timeouts_.write_ms != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts_.write_ms);
    while (*count < length) {
      const ssize_t n = ::write(fd_, in + *count, length - *count);
      if (n > 0) {
        *count += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        NoteGone(errno);
        // Nothing left the station: the write was refused, not cut short.
        if (*count == 0) return false;
        *failed = true;
        return true;
      }
      if (limited && Clock::now() >= deadline) return true;
      const Wait w = WaitFor(fd_, POLLOUT, limited ? deadline : kNoDeadline);
      if (w == Wait::kReady) continue;
      if (w != Wait::kTimeout) *failed = true;
      if (w == Wait::kHangUp) {
        gone_ = true;
        if (gone_reason_.empty()) gone_reason_ = "hung up";
      }
      return true;
    }
    return true;
  }

  void Close() override {
    if (fd_ < 0) return;
    CloseTty(fd_);
    fd_ = -1;
  }

  bool Gone() const override { return gone_; }
  std::string GoneReason() const override { return gone_reason_; }

 private:
  bool gone_ = false;
  std::string gone_reason_;
  int fd_;
  SerialTimeouts timeouts_{};
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, int* os_error) {
  auto fail = [os_error](int error) -> std::unique_ptr<SerialDevice> {
    if (os_error) *os_error = error;
    return nullptr;
  };
  int error = 0;
  const int fd = OpenExclusiveTty(path, &error);
  if (fd < 0) return fail(error);
  if (os_error) *os_error = 0;
  return std::make_unique<PosixSerialDevice>(fd);
}

std::string SerialOpenErrorText(int os_error) {
  // The exclusive hold of another process (flock or TIOCEXCL).
  if (os_error == EWOULDBLOCK || os_error == EBUSY) return "in use by another program";
  return std::system_category().message(os_error);
}

std::string DefaultSerialDevicePath(unsigned com_number) {
  if (com_number == 0) return std::string();
  return "/dev/ttyS" + std::to_string(com_number - 1);
}

bool IsSupportedBaudRate(std::uint32_t baud) {
  speed_t speed;
  return SpeedForBaud(baud, &speed);
}

}  // namespace torvane
