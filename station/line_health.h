#pragma once
// How one peer of the station serial line (the jig controller, the bench
// supply) has been answering: when it last replied and how many exchanges
// with it failed. The thread that uses the line writes it; anyone may read
// it at any time (the station monitor does, from its own threads).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace torvane {

class LineHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // The peer sent a line (any line: a wrong answer is still an answer).
  void Replied(Clock::time_point at = Clock::now());
  // A read the peer left empty for the line's whole bound, a write that did
  // not go, or a line that did not open.
  void Failed();

  // Unset until the first reply.
  std::optional<Clock::time_point> last_reply() const;
  std::uint64_t errors() const { return errors_.load(std::memory_order_relaxed); }

 private:
  static constexpr Clock::rep kNever = Clock::duration::min().count();
  std::atomic<Clock::rep> last_reply_{kNever};
  std::atomic<std::uint64_t> errors_{0};
};

}  // namespace torvane
