#pragma once
// Waiting on descriptors until a deadline. Every blocking call of the POSIX
// serial devices waits here, so all of them keep their time-outs the same
// way: measured on the monotonic clock, and neither cut short nor stretched
// by signals.

#include <poll.h>

#include <chrono>

namespace torvane {

using PollDeadline = std::chrono::steady_clock::time_point;
// Waits without a time limit.
inline constexpr PollDeadline kNoDeadline = PollDeadline::max();

// poll() on `fds` until one of them reports an event or `deadline` has
// passed. A wait that a signal interrupts goes on with the time that is left.
// Returns poll's result: the count of entries with events (see their
// revents), 0 once the deadline has passed, -1 with errno on failure.
int PollUntil(pollfd* fds, nfds_t count, PollDeadline deadline);

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// just before it; 0 once it has passed.
int MillisecondsUntil(PollDeadline deadline);

}  // namespace torvane
