#include "monitor/station_monitor.h"

#include <utility>

#include <httplib.h>

#include "monitor/metrics_text.h"
#include "monitor/slots_json.h"
#include "monitor/status_page.h"

namespace torvane {

StationMonitor::StationMonitor(SnapshotFunction snapshot) : snapshot_(std::move(snapshot)) {
  http_.routes().Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsText(), kMetricsContentType);
  });
  http_.routes().Get("/api/slots", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(SlotsJson(), "application/json");
  });
  http_.routes().Get("/", [this](const httplib::Request&, httplib::Response& res) {
    const std::string nonce = NewPageNonce();
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", StatusPagePolicy(nonce));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(StatusPage(SlotsJson(), nonce), kStatusPageContentType);
  });
}

StationMonitor::~StationMonitor() { Stop(); }

std::string StationMonitor::Start(const ListenAddress& address) {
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
