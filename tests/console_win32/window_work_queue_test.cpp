#include "console_win32/window_work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace torvane::console::win32 {
namespace {

// The window's message queue as far as the work queue sees it: the wakes
// it posted and not yet delivered.
class FakeMessages {
 public:
  bool Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    changed_.notify_all();
    return true;
  }
  // Takes one wake; false when none came within the deadline.
  bool Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, test::kHangDeadline, [this] { return waiting_ > 0; })) return false;
    --waiting_;
    return true;
  }
  bool TakeIfAny() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ == 0) return false;
    --waiting_;
    return true;
  }
  int most_waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int most_waiting_ = 0;
};

TEST(WindowWorkQueueTest, EveryPostRunsOnceInEachThreadsOrderWithOneWakeAtATime) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  FakeMessages messages;
  WindowWorkQueue queue([&messages] { return messages.Wake(); });
  // Touched by the window's thread only (this one).
  std::vector<std::vector<int>> ran(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, &ran, t] {
      for (int i = 0; i < kPosts; ++i) queue.Post([&ran, t, i] { ran[t].push_back(i); });
    });
  }
  int total = 0;
  while (total < kThreads * kPosts) {
    ASSERT_TRUE(messages.Take()) << "no wake after " << total << " runs";
    queue.RunNext();
    total = 0;
    for (const auto& r : ran) total += static_cast<int>(r.size());
  }
  for (std::thread& t : threads) t.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kPosts)) << "thread " << t;
    EXPECT_TRUE(std::is_sorted(ran[t].begin(), ran[t].end())) << "thread " << t;
  }
  // The system's queue never holds more than the one wake.
  EXPECT_EQ(messages.most_waiting(), 1);
  EXPECT_EQ(queue.pending(), 0u);
}

// A message box that work opens runs its own message loop; the next work
// must run inside it, as a posted message would, not wait until it closes.
TEST(WindowWorkQueueTest, WorkRunsInsideAModalLoopOfEarlierWork) {
  FakeMessages messages;
  WindowWorkQueue queue([&messages] { return messages.Wake(); });
  std::vector<std::string> order;
  queue.Post([&] {
    order.push_back("box opens");
    while (messages.TakeIfAny()) queue.RunNext();
    order.push_back("box closes");
  });
  queue.Post([&] { order.push_back("log line"); });
  while (messages.TakeIfAny()) queue.RunNext();
  EXPECT_EQ(order, (std::vector<std::string>{"box opens", "log line", "box closes"}));
}

TEST(WindowWorkQueueTest, ClosedQueueDropsWorkUnrun) {
  FakeMessages messages;
  WindowWorkQueue queue([&messages] { return messages.Wake(); });
  auto held = std::make_shared<int>(0);
  bool ran = false;
  queue.Post([held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 2);
  queue.Close();
  // Dropped work lets go of what it held at once.
  EXPECT_EQ(held.use_count(), 1);
  // The wake already on its way finds nothing.
  while (messages.TakeIfAny()) queue.RunNext();
  EXPECT_FALSE(ran);

  EXPECT_FALSE(queue.Post([held, &ran] { ran = true; }));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);
}

// A wake that could not be posted (a full message queue) is asked again
// by the next post, so no work is stranded for good.
TEST(WindowWorkQueueTest, FailedWakeIsRetriedByTheNextPost) {
  int wakes = 0;
  bool accept = false;
  WindowWorkQueue queue([&] {
    ++wakes;
    return accept;
  });
  int ran = 0;
  queue.Post([&ran] { ++ran; });
  EXPECT_EQ(wakes, 1);
  accept = true;
  queue.Post([&ran] { ++ran; });
  EXPECT_EQ(wakes, 2);
  queue.RunNext();
  queue.RunNext();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace torvane::console::win32
