/*
 * Connects the console session to the station monitor. StartConsoleMonitor checks the listen
 * address, then gives StationMonitor a callback that builds a StationSnapshot from
 * session.Published() each time one is needed. Each snapshot adds the day's yield, the slot states
 * and the health of the jig and supply lines. ConsoleMonitor owns the started monitor and passes
 * port and metrics queries through to it. The yield watch is created on the first snapshot that
 * finds records kept, and reaches the callback through a shared_ptr.
 */
#include "console/console_monitor.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "console_core/console_records.h"
#include "console_core/console_session.h"
#include "console_core/station_line.h"
#include "monitor/day_yield.h"
#include "monitor/listen_address.h"
#include "monitor/station_day_yield.h"
#include "monitor/station_monitor.h"
#include "station/line_health.h"

namespace torvane::console {

namespace {

MonitorLinePeer PeerOf(const char* name, const LineHealth& health, SlotStatus::Clock::time_point taken) {
  // last_reply_age_seconds stays empty while the line has never replied.
  MonitorLinePeer peer{name, std::nullopt, health.errors()};
  if (const auto replied = health.last_reply()) {
    // A reply may have come after `taken`.
    peer.last_reply_age_seconds = std::max(0.0, std::chrono::duration<double>(taken - *replied).count());
  }
  return peer;
}

// The day's yield from the console's record store, watched from the first
// snapshot that finds the records kept (start-up reads where they go).
class RecordsYield {
 public:
  DayYield Latest(const ConsoleRecords& records, const std::string& station) {
    std::lock_guard<std::mutex> lock(mutex_);
    // asked_ is set before the query, so a query that finds nothing is never retried, and the
    // yield then stays an empty DayYield for the rest of the run.
    if (!asked_) {
      asked_ = true;
      if (DayYieldWatch::Query query = StationDayYield(records.store(), records.program_dir(), station)) {
        watch_ = std::make_unique<DayYieldWatch>(std::move(query));
        // The watch is started once; every later call only reads its latest value.
        watch_->Start();
      }
    }
    return watch_ ? watch_->Latest() : DayYield{};
  }

 private:
  std::mutex mutex_;
  bool asked_ = false;
  std::unique_ptr<DayYieldWatch> watch_;
};

}  // namespace

ConsoleMonitor::ConsoleMonitor(std::unique_ptr<StationMonitor> monitor) : monitor_(std::move(monitor)) {}

ConsoleMonitor::~ConsoleMonitor() = default;

int ConsoleMonitor::port() const { return monitor_->port(); }

std::string ConsoleMonitor::MetricsText() { return monitor_->MetricsText(); }

std::string CheckMonitorAddress(const std::string& listen) {
  ListenAddress address;
  // The address is parsed into a throwaway value only to get the error text.
  return ParseListenAddress(listen, address);
}

std::unique_ptr<ConsoleMonitor> StartConsoleMonitor(ConsoleSession& session, const std::string& listen,
                                                    std::uint32_t streak_alarm, std::string* error) {
  ListenAddress address;
  if (std::string why = ParseListenAddress(listen, address); !why.empty()) {
    *error = "bad --metrics " + why;
    return nullptr;
  }
  // The session's station line lives as long as the session.
  StationLine& line = session.station_line();
  // The lambda holds the watch by shared_ptr, so the watch lives as long as the callback does.
  auto yield = std::make_shared<RecordsYield>();
  // session and line are captured by reference, so both must outlive the monitor.
  auto monitor = std::make_unique<StationMonitor>([&session, &line, streak_alarm, yield] {
    const PublishedStation published = session.Published();
    StationSnapshot snapshot;
    snapshot.info = StationInfo{TORVANE_VERSION, published.station, published.platform, published.image_crc,
                                std::nullopt};
    snapshot.info.streak_alarm = streak_alarm;
    // Before start-up has read where the records go, the yield is being
    // read; a console that keeps no records has none.
    if (published.records == nullptr) {
      // Null records give an empty yield. Records that are not kept leave both day_yield and
      // records_waiting unset.
      snapshot.info.day_yield = DayYield{};
    } else if (published.records->keeps()) {
      snapshot.info.records_waiting = published.records->waiting();
      snapshot.info.day_yield = yield->Latest(*published.records, published.station);
    }
    // All the line-peer ages below are measured from this one instant.
    snapshot.taken = SlotStatus::Clock::now();
    for (const PublishedSlot& slot : published.slot_states) {
      snapshot.slots.push_back(MonitorSlot{slot.port, slot.status, std::nullopt, slot.nvm_phase});
    }
    snapshot.line_peers.push_back(PeerOf("jig", line.jig_health(), snapshot.taken));
    snapshot.line_peers.push_back(PeerOf("supply", line.supply_health(), snapshot.taken));
    return snapshot;
  });
  // If Start fails, the monitor is destroyed as this function returns and nothing listens.
  if (std::string why = monitor->Start(address); !why.empty()) {
    *error = why;
    return nullptr;
  }
  return std::make_unique<ConsoleMonitor>(std::move(monitor));
}

}  // namespace torvane::console
