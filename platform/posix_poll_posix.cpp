#include "platform/posix_poll.h"

#include <errno.h>

namespace torvane {

namespace {

// poll() takes an int of milliseconds; longer waits are made of several.
constexpr std::chrono::milliseconds kLongestPoll{1000000};

}  // namespace

int MillisecondsUntil(PollDeadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  return static_cast<int>(ms > kLongestPoll ? kLongestPoll.count() : ms.count());
}

int PollUntil(pollfd* fds, nfds_t count, PollDeadline deadline) {
  for (;;) {
    const int timeout_ms = deadline == kNoDeadline ? -1 : MillisecondsUntil(deadline);
    const int r = ::poll(fds, count, timeout_ms);
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return r;
    // Interrupted, or one slice of a wait longer than poll() can take: the
    // clock, not poll(), says whether the deadline has come.
    if (r == 0 && (timeout_ms == 0 || std::chrono::steady_clock::now() >= deadline)) return 0;
  }
}

}  // namespace torvane
