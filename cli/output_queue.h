#pragma once
// A queue with one thread of its own that shows what the others add, in the
// order they added it: adding never waits for the output, so a slow terminal
// or pipe never holds a worker up.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace torvane::cli {

template <typename Item>
class OutputQueue {
 public:
  using Batch = std::deque<Item>;
  // Runs on the output thread with the items taken at once, oldest first.
  using ShowBatch = std::function<void(const Batch&)>;

  OutputQueue() = default;
  // Stops the output thread if it still runs.
  ~OutputQueue() { Stop(); }
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Starts the output thread: `show` for every batch and, with a `period`,
  // also with an empty batch whenever that long passed without one (a
  // display whose clocks run); `finish` once after the last batch, at Stop.
  // Nothing happens while the thread already runs.
  void Start(ShowBatch show, std::function<void()> finish,
             std::chrono::milliseconds period = std::chrono::milliseconds::zero()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    show_ = std::move(show);
    finish_ = std::move(finish);
    period_ = period;
    thread_ = std::thread([this] { Loop(); });
  }

  // Shows everything added so far, runs `finish` and joins the thread.
  // Waiters of AddAndWaitTaken and WaitShown return.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      stopping_ = true;
    }
    added_.notify_all();
    thread_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    taken_.notify_all();
    shown_.notify_all();
  }

  // From any thread; returns at once.
  void Add(Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(item));
      ++added_count_;
    }
    added_.notify_one();
  }

  // Adds, then returns once the output thread has taken the item (before
  // it is shown), or at once while the thread does not run.
  void AddAndWaitTaken(Item item) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
    const std::uint64_t mine = ++added_count_;
    added_.notify_one();
    taken_.wait(lock, [&] { return taken_count_ >= mine || !running_; });
  }

  // Returns once everything added before the call has been shown, or at
  // once while the thread does not run.
  void WaitShown() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t mine = added_count_;
    shown_.wait(lock, [&] { return shown_count_ >= mine || !running_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return !queue_.empty() || stopping_; };
    for (;;) {
      if (period_ > std::chrono::milliseconds::zero()) {
        added_.wait_for(lock, period_, ready);
      } else {
        added_.wait(lock, ready);
      }
      if (queue_.empty() && stopping_) break;
      Batch batch;
      batch.swap(queue_);
      taken_count_ = added_count_;
      const std::uint64_t batch_end = taken_count_;
      lock.unlock();
      taken_.notify_all();
      show_(batch);
      lock.lock();
      shown_count_ = batch_end;
      shown_.notify_all();
    }
    lock.unlock();
    if (finish_) finish_();
  }

  std::mutex mutex_;
  std::condition_variable added_;
  std::condition_variable taken_;
  std::condition_variable shown_;
  Batch queue_;
  std::uint64_t added_count_ = 0;
  std::uint64_t taken_count_ = 0;
  std::uint64_t shown_count_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  ShowBatch show_;
  std::function<void()> finish_;
  std::chrono::milliseconds period_{};
  std::thread thread_;
};

}  // namespace torvane::cli
