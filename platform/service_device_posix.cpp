#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/posix_poll.h"
#include "platform/posix_tty.h"
#include "platform/service_device.h"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader waits before it looks again at a line that reports a
// hang-up: a pseudo-terminal whose far end has gone, or a USB adapter that
// was pulled, stays "ready" without ever delivering a byte.
constexpr std::chrono::milliseconds kHangUpRetry{50};

class PosixServiceDevice final : public ServiceDevice {
 public:
  PosixServiceDevice(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~PosixServiceDevice() override {
    CloseTty(fd_);
    ::close(wake_fd_);
  }

  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }

  bool SetLine(const SerialLineSettings& s) override { return ApplyRawLine(fd_, s); }

  bool WatchReceivedCharacters() override { return true; }

  Wait WaitForInput() override {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (PollUntil(p, 2, kNoDeadline) < 0) return HangUpPause();
    if (p[0].revents & POLLIN) return Wait::kWoken;
    if ((p[1].revents & POLLIN) && BytesQueued() > 0) return Wait::kInput;
    // Readable with nothing queued, hung up or in error: the far end has gone.
    return HangUpPause();
  }

  void Wake() override {
    const std::uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter is still readable.
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  std::size_t BytesQueued() override {
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

  std::size_t ReadQueued(void* buffer, std::size_t max) override {
    if (max == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, max);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      return 0;
    }
  }

  WriteResult Write(const void* data, std::size_t length, std::size_t* written,
                    std::chrono::milliseconds bound) override {
    *written = 0;
    const auto* in = static_cast<const unsigned char*>(data);
    const Clock::time_point deadline = Clock::now() + bound;
    while (*written < length) {
      const ssize_t n = ::write(fd_, in + *written, length - *written);
      if (n > 0) {
        *written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return WriteResult::kFailed;
      pollfd p{fd_, POLLOUT, 0};
      const int r = PollUntil(&p, 1, deadline);
      if (r == 0) return WriteResult::kTimedOut;
      if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return WriteResult::kFailed;
    }
    return WriteResult::kDone;
  }

  bool FlushOutput(std::chrono::milliseconds bound) override {
    // tcdrain() has no time limit; a line that never drains (an adapter that
    // stalls) must not hold the worker, so the output queue is watched
    // instead, sleeping about as long as the queued bytes take to send.
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
      int queued = 0;
      // Without a queue count there is no bounded way to wait for the drain.
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
      if (queued <= 0) return true;
      const int left = MillisecondsUntil(deadline);
      if (left == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(queued / 4, 1, left)));
    }
  }

  // termios latches no error state that blocks later transfers.
  void ClearError() override {}

 private:
  Wait HangUpPause() {
    pollfd p{wake_fd_, POLLIN, 0};
    if (PollUntil(&p, 1, Clock::now() + kHangUpRetry) > 0 && (p.revents & POLLIN)) return Wait::kWoken;
    return Wait::kFailed;
  }

  int fd_;
  int wake_fd_;
};

}  // namespace

bool ServiceDeviceExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::unique_ptr<ServiceDevice> OpenServiceDevice(const std::string& path, unsigned, int* os_error) {
  auto fail = [os_error](int error) -> std::unique_ptr<ServiceDevice> {
    if (os_error) *os_error = error;
    return nullptr;
  };
  int error = 0;
  const int fd = OpenExclusiveTty(path, &error);
  if (fd < 0) return fail(error);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (os_error) *os_error = 0;
  return std::make_unique<PosixServiceDevice>(fd, wake_fd);
}

}  // namespace torvane
