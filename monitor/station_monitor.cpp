/*
 * Connects the HTTP routes to the snapshot function and runs a sampler thread that folds a fresh
 * snapshot into the job tally every period. The mutex keeps snapshot and fold together so the
 * tally sees snapshots in order. /metrics also samples, while /api/slots and the page read a
 * snapshot without touching the tally. Stop wakes the sampler, closes the listener and joins the
 * thread.
 */
#include "monitor/station_monitor.h"

#include <utility>

#include "monitor/metrics_text.h"
#include "monitor/slots_json.h"
#include "monitor/status_page.h"

namespace torvane {

StationMonitor::StationMonitor(SnapshotFunction snapshot) : snapshot_(std::move(snapshot)) {
  http_.Get("/metrics", [this] { return HttpAnswer{200, kMetricsContentType, MetricsText()}; });
  http_.Get("/api/slots", [this] {
    return HttpAnswer{200, "application/json", SlotsJson(), {{"Cache-Control", "no-store"}}};
  });
  http_.Get("/", [this] {
    return NoncedPageAnswer(kStatusPageContentType,
                            [this](const std::string& nonce) { return StatusPage(SlotsJson(), nonce); });
  });
}

StationMonitor::~StationMonitor() { Stop(); }

std::string StationMonitor::Start(const ListenAddress& address) {
  // When listening fails no sampler thread starts, so Stop and the destructor have nothing to
  // join.
  if (std::string why = http_.Start(address); !why.empty()) return why;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  sampler_ = std::thread([this] { SampleLoop(); });
  return {};
}

void StationMonitor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  http_.Stop();
  if (sampler_.joinable()) sampler_.join();
}

StationSnapshot StationMonitor::Sample() {
  // Taken under the lock: the tally must see the snapshots in the order the
  // slot model passed through them.
  std::lock_guard<std::mutex> lock(mutex_);
  StationSnapshot snapshot = snapshot_();
  tally_.Fold(snapshot);
  return snapshot;
}

void StationMonitor::SampleLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The lock is dropped around Sample, which takes it itself; the timed wait on changed_ lets Stop
  // end a sleep at once rather than after a full period.
  while (!stopping_) {
    lock.unlock();
    Sample();
    lock.lock();
    changed_.wait_for(lock, kSamplePeriod, [this] { return stopping_; });
  }
}

std::string StationMonitor::MetricsText() {
  const StationSnapshot snapshot = Sample();
  std::lock_guard<std::mutex> lock(mutex_);
  return torvane::MetricsText(snapshot, tally_);
}

std::string StationMonitor::SlotsJson() { return torvane::SlotsJson(snapshot_()); }

}  // namespace torvane
