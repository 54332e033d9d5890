#pragma once
// The one thread of the headless station that talks on the station serial
// line: jig polls whose reads wait up to 5 s, reports of finished jobs, the
// supply's power cycle. With them here, neither the output nor the workers'
// posts wait for the line. One thread, one queue: requests and ticks run one
// after the other in the order they were issued, so the bytes on the line
// are the same as if one thread did all of it (the line is not thread-safe).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace torvane::cli {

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

  // Runs `tick` every `period` from now on, the first a period from now,
  // between the posted requests (which go first). A tick that falls due
  // while the line is busy runs once it is free; the ticks missed meanwhile
  // are not made up, as a window timer's are not.
  void StartTicks(std::chrono::milliseconds period, std::function<void()> tick);
  // No tick runs once this returns (a running one is waited for). Not from
  // a request or a tick.
  void StopTicks();

  // Runs what is queued, then ends the thread; later calls do nothing. Not
  // from a request or a tick.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;       // a request, a tick change or the stop
  std::condition_variable tick_done_;  // a tick has finished
  std::deque<std::function<void()>> queue_;
  std::function<void()> tick_;
  std::chrono::milliseconds period_{0};
  Clock::time_point next_tick_{};
  bool ticking_ = false;
  bool tick_running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace torvane::cli
