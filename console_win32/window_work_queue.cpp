/*
 * Post appends work under the mutex and calls wake only when no wake is pending, so at most one
 * wake is outstanding at a time. RunNext takes the oldest work under the lock, asks for the next
 * wake, and then runs the work unlocked. Close marks the queue closed and destroys the waiting
 * work after the lock is released.
 */
#include "console_win32/window_work_queue.h"

#include <utility>

namespace torvane::console::win32 {

WindowWorkQueue::WindowWorkQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}

WindowWorkQueue::~WindowWorkQueue() { Close(); }

bool WindowWorkQueue::Post(std::function<void()> work) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) {
    lock.unlock();
    // Destroyed here, outside the lock: what it holds may post again.
    work = nullptr;
    return false;
  }
  work_.push_back(std::move(work));
  // If wake fails, the flag stays false, so the next Post tries again.
  if (!wake_pending_) wake_pending_ = wake_();
  return true;
}

void WindowWorkQueue::RunNext() {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || work_.empty()) {
      wake_pending_ = false;
      return;
    }
    next = std::move(work_.front());
    work_.pop_front();
    // The wake is requested before next runs, so a modal loop that it opens still gets a message
    // for the remaining work.
    wake_pending_ = !work_.empty() && wake_();
  }
  next();
}

void WindowWorkQueue::Close() {
  // The work is swapped out here and destroyed when this returns, after the lock is released, as
  // in Post.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(work_);
    wake_pending_ = false;
  }
}

std::size_t WindowWorkQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return work_.size();
}

}  // namespace torvane::console::win32
