// The output queue: adding never waits for the output, and the output shows
// everything in the order it was added.
#include "cli/output_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "platform/sync_event.h"
#include "tests/support/wait_until.h"

namespace torvane::cli {
namespace {

// What the output thread was given: the items in order, the batches' sizes
// and whether the finish came after the last batch.
struct Shown {
  std::mutex mutex;
  std::vector<int> items;
  std::vector<std::size_t> batches;
  int finishes = 0;
  bool batch_after_finish = false;

  void Batch(const std::deque<int>& batch) {
    std::lock_guard<std::mutex> lock(mutex);
    items.insert(items.end(), batch.begin(), batch.end());
    batches.push_back(batch.size());
    batch_after_finish |= finishes > 0;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    ++finishes;
  }
};

TEST(OutputQueue, ShowsEverythingInOrderAndFinishesOnceAtStop) {
  Shown shown;
  OutputQueue<int> queue;
  // Added before the start: shown once the thread runs.
  queue.Add(-1);
  queue.Start([&](const std::deque<int>& b) { shown.Batch(b); }, [&] { shown.Finish(); });
  std::vector<int> expected{-1};
  for (int i = 0; i < 500; ++i) {
    queue.Add(i);
    expected.push_back(i);
  }
  queue.WaitShown();
  {
    std::lock_guard<std::mutex> lock(shown.mutex);
    EXPECT_EQ(shown.items, expected);
    EXPECT_EQ(shown.finishes, 0);
  }
  for (int i = 500; i < 1000; ++i) {
    queue.Add(i);
    expected.push_back(i);
  }
  queue.Stop();
  queue.Stop();
  EXPECT_EQ(shown.items, expected);
  EXPECT_EQ(shown.finishes, 1);
  EXPECT_FALSE(shown.batch_after_finish);
  // Without a period only items wake the thread.
  for (std::size_t size : shown.batches) EXPECT_GT(size, 0u);
  // Stopped: neither wait blocks.
  queue.WaitShown();
  queue.AddAndWaitTaken(1);
}

// A waiting add returns once the output thread has taken its item, even
// while that thread is still busy showing it; a plain add never waits.
TEST(OutputQueue, AWaitingAddReturnsOnceItsItemIsTaken) {
  SyncEvent release{SyncEvent::Reset::kManual};
  SyncEvent showing_first{SyncEvent::Reset::kManual};
  std::mutex mutex;
  std::vector<int> items;
  OutputQueue<int> queue;
  queue.Start(
      [&](const std::deque<int>& batch) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          items.insert(items.end(), batch.begin(), batch.end());
        }
        if (batch.front() == 1) {
          showing_first.Set();
          release.Wait();
        }
      },
      nullptr);
  queue.Add(1);
  ASSERT_TRUE(showing_first.WaitFor(std::chrono::seconds(20)));
  // The thread is held in its first batch: a plain add returns at once, a
  // waiting one only when the thread comes back for it.
  queue.Add(2);
  auto waiting = std::async(std::launch::async, [&] { queue.AddAndWaitTaken(3); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.Set();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  queue.WaitShown();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3}));
}

// With a period the output is woken with nothing new too: a display whose
// clocks run is redrawn.
TEST(OutputQueue, APeriodWakesTheOutputWithNothingNew) {
  Shown shown;
  OutputQueue<int> queue;
  queue.Start([&](const std::deque<int>& b) { shown.Batch(b); }, nullptr, std::chrono::milliseconds(5));
  EXPECT_TRUE(test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(shown.mutex);
    return shown.batches.size() >= 2;
  }));
  queue.Stop();
  EXPECT_TRUE(shown.items.empty());
}

}  // namespace
}  // namespace torvane::cli
