#pragma once
// The one thread that does a station's serial line work: jig polls whose
// reads wait up to 5 s, the 13 s power-on sequence, power cycles, reports
// of finished jobs. With them off the front end's thread, a window keeps
// painting and a terminal keeps printing while the line blocks. One thread,
// one queue: requests run one after the other in the order they were
// issued, so the bytes on the line are the same as if one thread did all of
// it (the line is not thread-safe).
//
// A request reports back on its own; it must not throw and must not call
// Stop, Finish or StopTicks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace torvane {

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
  // Queues one step of a periodic poll. A step is dropped (false) while the
  // previous one is still queued or running, so a slow line never piles up
  // poll steps behind it; after Stop every step is dropped. True when queued.
  bool PostTick(std::function<void()> request);

  // Runs `tick` every `period` from now on (the first a period from now) by
  // PostTick: a tick that falls due while the previous one is still pending
  // is dropped, and the missed ones are not made up, as a window timer's
  // are not.
  void StartTicks(std::chrono::milliseconds period, std::function<void()> tick);
  // No tick is started once this returns; a running or queued one is waited
  // for.
  void StopTicks();

  // Lets the running request finish, drops the queued ones (their captures
  // are released before the wait) and joins the thread. Later calls do
  // nothing.
  void Stop();
  // Runs what is queued (the last reports), then ends the thread like Stop.
  void Finish();

  // True when nothing runs and nothing is queued.
  bool Idle() const;
  // Blocks until Idle().
  void WaitIdle();

 private:
  using Clock = std::chrono::steady_clock;
  struct Request {
    std::function<void()> run;
    bool tick = false;
  };

  void Run();
  bool IdleLocked() const { return !running_ && queue_.empty(); }
  bool QueueTickLocked(std::function<void()> request);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a request queued, a tick change, or stop
  std::condition_variable idle_;
  std::deque<Request> queue_;
  bool running_ = false;
  bool tick_pending_ = false;  // a poll step is queued or running
  bool stopping_ = false;
  bool finishing_ = false;     // stop once the queue is empty
  // Periodic ticks (StartTicks).
  std::function<void()> tick_;
  std::chrono::milliseconds period_{0};
  Clock::time_point next_tick_{};
  bool ticking_ = false;
  std::thread thread_;
};

}  // namespace torvane
