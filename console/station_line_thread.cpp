#include "console/station_line_thread.h"

#include <utility>

namespace torvane::console {

StationLineThread::StationLineThread() { thread_ = std::thread(&StationLineThread::Run, this); }

StationLineThread::~StationLineThread() { Stop(); }

void StationLineThread::Post(std::function<void()> request) {
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(Request{std::move(request), false});
  }
  wake_.notify_one();
}

bool StationLineThread::PostTick(std::function<void()> request) {
  if (!request) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || tick_pending_) return false;
    tick_pending_ = true;
    queue_.push_back(Request{std::move(request), true});
  }
  wake_.notify_one();
  return true;
}

void StationLineThread::Stop() {
  std::deque<Request> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // What the dropped requests hold goes now, outside the lock (their
  // destructors may post or lock themselves), not after a long running
  // request.
  dropped.clear();
  if (thread_.joinable()) thread_.join();
}

bool StationLineThread::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IdleLocked();
}

void StationLineThread::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return IdleLocked(); });
}

void StationLineThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    bool tick = false;
    {
      Request request = std::move(queue_.front());
      queue_.pop_front();
      tick = request.tick;
      running_ = true;
      lock.unlock();
      request.run();
      // The request's captures go before the lock is taken again.
    }
    lock.lock();
    running_ = false;
    // A poll step stays pending until it has finished, so that a tick
    // during a slow poll is dropped rather than queued behind it.
    if (tick) tick_pending_ = false;
    if (IdleLocked()) idle_.notify_all();
  }
}

}  // namespace torvane::console
