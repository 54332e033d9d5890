/*
 * Runs posted closures one at a time, in the order they were queued, on a single worker thread
 * that the constructor starts. It can also turn a period into poll steps that are dropped rather
 * than stacked up. mutex_ guards the deque and every flag. wake_ rouses the worker on a new
 * request, a tick change or a stop. idle_ wakes waiters each time a request ends, and when Stop
 * runs. Stop empties the queue and joins the thread. Finish first lets the worker drain the queue,
 * then calls Stop, whose join then does nothing.
 */
#include "station/station_line_thread.h"

#include <utility>

namespace torvane {

StationLineThread::StationLineThread() { thread_ = std::thread(&StationLineThread::Run, this); }

StationLineThread::~StationLineThread() { Stop(); }

void StationLineThread::Post(std::function<void()> request) {
  if (!request) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once Stop or Finish has begun, a request is dropped without a word, and the caller cannot
    // tell.
    if (stopping_ || finishing_) return;
    queue_.push_back(Request{std::move(request), false});
  }
  wake_.notify_one();
}

bool StationLineThread::QueueTickLocked(std::function<void()> request) {
  // Only Run clears tick_pending_, after the tick's step has returned, so at most one poll step is
  // ever queued or running.
  if (stopping_ || finishing_ || tick_pending_) return false;
  tick_pending_ = true;
  queue_.push_back(Request{std::move(request), true});
  return true;
}

bool StationLineThread::PostTick(std::function<void()> request) {
  if (!request) return false;
  bool queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued = QueueTickLocked(std::move(request));
  }
  if (queued) wake_.notify_one();
  return queued;
}

void StationLineThread::StartTicks(std::chrono::milliseconds period, std::function<void()> tick) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tick_ = std::move(tick);
    period_ = period;
    next_tick_ = Clock::now() + period;
    // An empty tick, or a period of zero or less, leaves ticking off, so Run never chases a
    // deadline that does not move ahead.
    ticking_ = static_cast<bool>(tick_) && period.count() > 0;
  }
  wake_.notify_one();
}

void StationLineThread::StopTicks() {
  std::unique_lock<std::mutex> lock(mutex_);
  ticking_ = false;
  // The stopping_ check releases this wait when Stop empties the queue, since a dropped tick would
  // never clear tick_pending_.
  idle_.wait(lock, [this] { return !tick_pending_ || stopping_; });
}

void StationLineThread::Stop() {
  std::deque<Request> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ticking_ = false;
    // Swapping takes every queued request out under the lock, so Run finds the queue empty and
    // leaves at its next check.
    dropped.swap(queue_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // What the dropped requests hold goes now, outside the lock (their
  // destructors may post or lock themselves), not after a long running
  // request.
  dropped.clear();
  // After the first join the thread is no longer joinable, so a later Stop, such as the
  // destructor's after Finish, only clears an empty queue.
  if (thread_.joinable()) thread_.join();
}

void StationLineThread::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    ticking_ = false;
  }
  wake_.notify_all();
  // Run leaves only when the queue is empty with finishing_ set, so this join returns after every
  // queued request has run; Stop then blocks any later post.
  if (thread_.joinable()) thread_.join();
  Stop();
}

bool StationLineThread::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IdleLocked();
}

void StationLineThread::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return IdleLocked() || stopping_; });
}

void StationLineThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (queue_.empty()) {
      if (finishing_) break;
      if (ticking_ && Clock::now() >= next_tick_) {
        // The result is ignored: a due tick is dropped while the previous one is pending, but the
        // schedule still moves on.
        QueueTickLocked(tick_);
        next_tick_ += period_;
        // With a 100 ms period and next_tick_ at 1000, a loop that is held up until 1350 queues
        // one tick, moves to 1200, finds that past, and sets 1450, so the missed ticks are not
        // made up.
        if (next_tick_ < Clock::now()) next_tick_ = Clock::now() + period_;
        continue;
      }
      if (ticking_) {
        // Both waits can return early, on a notify or spuriously; the loop checks every condition
        // again.
        wake_.wait_until(lock, next_tick_);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    bool tick = false;
    {
      // The request leaves the queue under the lock but runs without it, so other threads, and the
      // request itself, can post meanwhile; running_ keeps Idle false while the queue is empty.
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
    // Each finished request wakes WaitIdle and StopTicks, which test their own conditions again.
    idle_.notify_all();
  }
}

}  // namespace torvane
