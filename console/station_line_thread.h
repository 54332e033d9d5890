#pragma once
// The one thread that does the console's station serial line work: jig
// polls whose reads wait up to 5 s, the 13 s power-on sequence, power
// cycles. With them off the window's thread, the window keeps painting and
// answering clicks while the line blocks. One thread, one queue: the
// requests run one after the other in the order the console issued them, so
// the bytes on the line are the same as if the window had done the work
// itself.
//
// A request reports back to the window on its own (a queued call onto the
// window's thread); it must not throw and must not call Stop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace torvane::console {

class StationLineThread {
 public:
  // Starts the thread; it waits for requests.
  StationLineThread();
  // Stop().
  ~StationLineThread();
  StationLineThread(const StationLineThread&) = delete;
  StationLineThread& operator=(const StationLineThread&) = delete;

  // Queues `request` behind everything posted before. Ignored after Stop.
  void Post(std::function<void()> request);
  // Queues one step of the periodic poll. A step is dropped (false) while
  // the previous one is still queued or running, so a slow line never piles
  // up poll steps behind it; after Stop every step is dropped. True when
  // queued.
  bool PostTick(std::function<void()> request);

  // Lets the running request finish, drops the queued ones (their captures
  // are released before the wait) and joins the thread. Later calls do
  // nothing. Called by the owner, never from a request.
  void Stop();

  // True when nothing runs and nothing is queued.
  bool Idle() const;
  // Blocks until Idle().
  void WaitIdle();

 private:
  struct Request {
    std::function<void()> run;
    bool tick = false;
  };

  void Run();
  bool IdleLocked() const { return !running_ && queue_.empty(); }

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a request queued, or stop
  std::condition_variable idle_;
  std::deque<Request> queue_;
  bool running_ = false;
  bool tick_pending_ = false;  // a poll step is queued or running
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace torvane::console
