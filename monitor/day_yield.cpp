/*
 * Queries on its own thread at start and then each period, keeping the last answer under a mutex
 * for Latest to copy; Stop sets the flag and wakes the wait, so the thread ends without sitting
 * out the period.
 */
#include "monitor/day_yield.h"

#include <utility>

namespace torvane {

DayYieldWatch::DayYieldWatch(Query query, std::chrono::milliseconds period)
    : query_(std::move(query)), period_(period) {}

DayYieldWatch::~DayYieldWatch() { Stop(); }

void DayYieldWatch::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void DayYieldWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

DayYield DayYieldWatch::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void DayYieldWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // The query runs unlocked, so a slow store never holds up Latest, and Stop can set its flag
    // meanwhile.
    lock.unlock();
    DayYield answer = query_();
    lock.lock();
    latest_ = std::move(answer);
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
}

}  // namespace torvane
