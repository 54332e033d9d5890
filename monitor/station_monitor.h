#pragma once
// Serves the station to the outside, read-only: /metrics for Prometheus,
// /api/slots as JSON and / as a status page that polls it. The listener's
// event threads are its own; they only ever read snapshots the front end's
// function returns, so a slow or stuck client cannot slow a download.
//
// Threads: the listener's event threads (ReadOnlyServer) and a sampler
// that folds a snapshot into the job counters every kSamplePeriod (see
// JobTally). The snapshot function is called from these threads and must not
// block on a worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/job_tally.h"
#include "monitor/listen_address.h"
#include "monitor/read_only_server.h"
#include "monitor/station_snapshot.h"

namespace torvane {

class StationMonitor {
 public:
  using SnapshotFunction = std::function<StationSnapshot()>;

  static constexpr std::size_t kMaxRequestBytes = ReadOnlyServer::kMaxRequestBytes;
  static constexpr std::chrono::milliseconds kSamplePeriod{200};

  explicit StationMonitor(SnapshotFunction snapshot);
  // Stops it if it runs.
  ~StationMonitor();
  StationMonitor(const StationMonitor&) = delete;
  StationMonitor& operator=(const StationMonitor&) = delete;

  // Binds `address` and serves it from now on. "" or why it cannot listen
  // ("cannot listen on 127.0.0.1:9100: Address already in use"); nothing
  // runs then.
  std::string Start(const ListenAddress& address);
  // The port it listens on (the one the system chose for port 0).
  int port() const { return http_.port(); }
  // Closes the listener and joins its threads. Safe to call twice.
  void Stop();

  // What /metrics and /api/slots answer now (the sampler's counters updated
  // with a fresh snapshot).
  std::string MetricsText();
  std::string SlotsJson();

 private:
  StationSnapshot Sample();
  void SampleLoop();

  SnapshotFunction snapshot_;
  ReadOnlyServer http_;
  std::thread sampler_;

  std::mutex mutex_;  // the tally, the flag below
  std::condition_variable changed_;
  JobTally tally_;
  bool stopping_ = false;
};

}  // namespace torvane
