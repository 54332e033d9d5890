#pragma once
// Keeps the day's yield from the station's record store at hand for the
// monitor. The store is asked on a thread of the watch's own, never on a
// request's: a store across the network that is slow or away costs a page
// nothing but an older figure or "not reachable".

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "monitor/station_snapshot.h"

namespace torvane {

class DayYieldWatch {
 public:
  // Asks the store for today's counts; fills DayYield::error when it
  // cannot. Called on the watch's thread only.
  using Query = std::function<DayYield()>;
  static constexpr std::chrono::seconds kPeriod{10};

  explicit DayYieldWatch(Query query, std::chrono::milliseconds period = kPeriod);
  // Stop().
  ~DayYieldWatch();
  DayYieldWatch(const DayYieldWatch&) = delete;
  DayYieldWatch& operator=(const DayYieldWatch&) = delete;

  // Asks at once, then every period.
  void Start();
  // Joins the thread once a query under way has returned. Safe to call twice.
  void Stop();

  // The last answer; a DayYield with no day and no error before the first.
  DayYield Latest() const;

 private:
  void Run();

  Query query_;
  std::chrono::milliseconds period_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  DayYield latest_;
};

}  // namespace torvane
