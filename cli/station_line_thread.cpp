/*
 * Runs posted requests and an optional periodic tick on one thread of its own. Requests run first,
 * in the order posted, and the tick runs only while the queue is empty. StopTicks waits for a tick
 * in progress to end. Stop still lets queued requests run, drops new ones and joins the thread.
 */
#include "cli/station_line_thread.h"

#include <utility>

namespace torvane::cli {

StationLineThread::StationLineThread() { thread_ = std::thread(&StationLineThread::Run, this); }

StationLineThread::~StationLineThread() { Stop(); }

void StationLineThread::Post(std::function<void()> request) {
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After Stop, requests are dropped without a word.
    if (stopping_) return;
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
}

void StationLineThread::StartTicks(std::chrono::milliseconds period, std::function<void()> tick) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tick_ = std::move(tick);
    period_ = period;
    next_tick_ = Clock::now() + period;
    // An empty tick function turns ticking off.
    ticking_ = static_cast<bool>(tick_);
  }
  wake_.notify_one();
}

void StationLineThread::StopTicks() {
  std::unique_lock<std::mutex> lock(mutex_);
  ticking_ = false;
  // After this returns no tick is running; a call from inside a tick would wait on its own flag.
  tick_done_.wait(lock, [this] { return !tick_running_; });
}

void StationLineThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ticking_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StationLineThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      {
        std::function<void()> request = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        request();
        // The request's captures go before the lock is taken again.
      }
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (!ticking_) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < next_tick_) {
      wake_.wait_until(lock, next_tick_);
      continue;
    }
    tick_running_ = true;
    {
      // Copied, so a StartTicks during the call replaces tick_ without touching the one running.
      const std::function<void()> tick = tick_;
      lock.unlock();
      tick();
    }
    lock.lock();
    tick_running_ = false;
    next_tick_ += period_;
    // A tick that overran its period makes the next one due at once, with no burst of catch-up
    // ticks.
    if (next_tick_ < Clock::now()) next_tick_ = Clock::now();
    tick_done_.notify_all();
  }
}

}  // namespace torvane::cli
