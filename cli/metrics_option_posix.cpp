/*
 * Starts and checks the station monitor on POSIX systems. StartMetrics parses HOST:PORT, builds
 * the fixed station facts and an optional day-yield watch over the job records, and gives the
 * monitor a snapshot function. The monitor calls that function whenever it reports: it copies the
 * console's ports and each serial peer's health into a StationSnapshot. Only after the monitor is
 * listening does the yield watch start and the console announce the address it actually bound.
 */
#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "cli/flash_console.h"
#include "cli/metrics_option.h"
#include "monitor/day_yield.h"
#include "monitor/listen_address.h"
#include "monitor/station_day_yield.h"
#include "monitor/station_monitor.h"
#include "station/line_health.h"

namespace torvane::cli {

namespace {

// Members are destroyed in reverse order, so `monitor` goes before `day_yield`, which its snapshot
// function reads through a raw pointer.
class CliMonitor : public RunningMonitor {
 public:
  CliMonitor(std::unique_ptr<DayYieldWatch> yield, StationMonitor::SnapshotFunction snapshot)
      : day_yield(std::move(yield)), monitor(std::move(snapshot)) {}
  // Null when the run keeps no records. Outlives the monitor that reads it.
  std::unique_ptr<DayYieldWatch> day_yield;
  StationMonitor monitor;
};

}  // namespace

// Only the address syntax is checked here; binding problems show up only in StartMetrics.
std::string CheckMetricsOptions(const MetricsOptions& options) {
  if (options.listen.empty()) return {};
  ListenAddress address;
  if (std::string why = ParseListenAddress(options.listen, address); !why.empty()) return "bad --metrics " + why;
  return {};
}

std::unique_ptr<RunningMonitor> StartMetrics(const MetricsOptions& options, FlashConsole& console,
                                             const MonitoredStation& station, std::string* error) {
  if (options.listen.empty()) return nullptr;
  ListenAddress address;
  if (std::string why = ParseListenAddress(options.listen, address); !why.empty()) {
    *error = "bad --metrics " + why;
    return nullptr;
  }
  // The info is copied into the snapshot function, so later changes to `options` do not reach the
  // monitor.
  StationInfo info{TORVANE_VERSION, station.station, station.platform, station.image_crc, std::nullopt};
  info.streak_alarm = options.streak_alarm;
  std::unique_ptr<DayYieldWatch> yield;
  if (station.records_store) {
    if (DayYieldWatch::Query query = StationDayYield(*station.records_store, station.program_dir, station.station)) {
      yield = std::make_unique<DayYieldWatch>(std::move(query));
    }
  }
  // The raw pointer stays valid after `yield` moves into CliMonitor, because moving a unique_ptr
  // keeps the object where it is. The console is captured by reference and must outlive the
  // monitor.
  const DayYieldWatch* day_yield = yield.get();
  auto running = std::make_unique<CliMonitor>(std::move(yield), [&console, info, station, day_yield] {
    StationSnapshot snapshot;
    snapshot.info = info;
    if (day_yield != nullptr) snapshot.info.day_yield = day_yield->Latest();
    snapshot.taken = SlotStatus::Clock::now();
    if (station.records_waiting) snapshot.info.records_waiting = station.records_waiting();
    for (const MonitoredLine& line : station.lines) {
      MonitorLinePeer peer{line.peer, std::nullopt, line.health->errors()};
      if (const auto replied = line.health->last_reply()) {
        // A reply may have come after `taken`.
        const double age = std::chrono::duration<double>(snapshot.taken - *replied).count();
        // Clamped so a reply logged just after `taken` shows age 0 instead of, say, -0.02.
        peer.last_reply_age_seconds = std::max(0.0, age);
      }
      snapshot.line_peers.push_back(std::move(peer));
    }
    // Snapshot() returns copies, so the name can be moved out and the port sliced to its
    // SlotStatus part.
    for (PortStatus& port : console.Snapshot()) {
      const std::uint64_t bytes = port.total_bytes;
      std::string name = std::move(port.name);
      snapshot.slots.push_back({std::move(name), static_cast<SlotStatus&>(port), bytes, port.nvm_phase});
    }
    return snapshot;
  });
  // On a listen failure `running` is destroyed here and the caller gets the reason in `*error`.
  if (std::string why = running->monitor.Start(address); !why.empty()) {
    *error = why;
    return nullptr;
  }
  // The yield watch starts only once listening has succeeded, so a failed start leaves no watch
  // running.
  if (running->day_yield) running->day_yield->Start();
  // The port the system chose for port 0, and a word when the network can
  // reach it: the monitor answers anyone who can.
  ListenAddress bound = address;
  // The bound port replaces the asked one, which matters when HOST:PORT asked for port 0.
  bound.port = running->monitor.port();
  const std::string text = "monitor: " + ListeningText(bound);
  console.Announce(text, {{"event", "metrics"},
                          {"address", ShownListenAddress(bound)},
                          {"port", bound.port},
                          {"reach", ReachName(ReachOf(bound))},
                          {"text", text}});
  return running;
}

}  // namespace torvane::cli
