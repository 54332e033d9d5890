#include "platform/posix_poll.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void IgnoreSignal(int) {}

// A pipe whose read end is polled while another thread interrupts the
// polling thread with a signal every couple of milliseconds (a handler
// without SA_RESTART, so every interruption reaches PollUntil as EINTR).
class PollUnderSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    struct sigaction sa {};
    sa.sa_handler = IgnoreSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old_action_), 0);
    const pthread_t poller = ::pthread_self();
    interrupter_ = std::thread([this, poller] {
      const auto give_up = Clock::now() + 5s;
      while (!stop_.load() && Clock::now() < give_up) {
        ::pthread_kill(poller, SIGUSR1);
        signals_.fetch_add(1);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  void TearDown() override {
    stop_.store(true);
    if (interrupter_.joinable()) interrupter_.join();
    ::sigaction(SIGUSR1, &old_action_, nullptr);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  int fds_[2] = {-1, -1};
  struct sigaction old_action_ {};
  std::atomic<bool> stop_{false};
  std::atomic<int> signals_{0};
  std::thread interrupter_;
};

TEST_F(PollUnderSignalsTest, DeadlineHoldsNeitherCutShortNorRestarted) {
  pollfd p{fds_[0], POLLIN, 0};
  const auto start = Clock::now();
  const int r = PollUntil(&p, 1, start + 200ms);
  const auto took = Clock::now() - start;
  const int signals = signals_.load();
  EXPECT_EQ(r, 0);
  EXPECT_GE(took, 200ms);
  // Restarting the whole wait after each signal would last until the
  // signals stop, 5 s on.
  EXPECT_LT(took, 3s);
  EXPECT_GT(signals, 10) << "the wait was hardly interrupted";
}

TEST_F(PollUnderSignalsTest, WaitWithoutDeadlineEndsWhenReady) {
  // The byte comes once the wait has taken a good many signals.
  const int before = signals_.load();
  std::thread writer([this, before] {
    EXPECT_TRUE(test::WaitUntil([&] { return signals_.load() >= before + 20; })) << "the wait was hardly interrupted";
    EXPECT_EQ(::write(fds_[1], "x", 1), 1);
  });
  pollfd p{fds_[0], POLLIN, 0};
  const int r = PollUntil(&p, 1, kNoDeadline);
  writer.join();
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(p.revents & POLLIN);
}

}  // namespace
}  // namespace torvane
