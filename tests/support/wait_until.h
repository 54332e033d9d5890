#pragma once
// Waiting for a state that another thread or process brings about. A test
// waits for the state it checks, never for a fixed time: a loaded machine may
// take far longer than usual, and only a hang should reach the deadline.

#include <chrono>
#include <thread>

namespace torvane::test {

// Far beyond anything a loaded machine takes; reached only by a hang.
inline constexpr std::chrono::seconds kHangDeadline{20};

// Polls `done` until it returns true; false when `deadline` passed first.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds deadline = kHangDeadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace torvane::test
