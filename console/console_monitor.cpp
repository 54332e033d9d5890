#include "console/console_monitor.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "console_core/console_session.h"
#include "console_core/station_line.h"
#include "monitor/listen_address.h"
#include "monitor/station_monitor.h"
#include "station/line_health.h"

namespace torvane::console {

namespace {

MonitorLinePeer PeerOf(const char* name, const LineHealth& health, SlotStatus::Clock::time_point taken) {
  MonitorLinePeer peer{name, std::nullopt, health.errors()};
  if (const auto replied = health.last_reply()) {
    // A reply may have come after `taken`.
    peer.last_reply_age_seconds = std::max(0.0, std::chrono::duration<double>(taken - *replied).count());
  }
  return peer;
}

}  // namespace

ConsoleMonitor::ConsoleMonitor(std::unique_ptr<StationMonitor> monitor) : monitor_(std::move(monitor)) {}

ConsoleMonitor::~ConsoleMonitor() = default;

int ConsoleMonitor::port() const { return monitor_->port(); }

std::string ConsoleMonitor::MetricsText() { return monitor_->MetricsText(); }

std::string CheckMonitorAddress(const std::string& listen) {
  ListenAddress address;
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
  auto monitor = std::make_unique<StationMonitor>([&session, &line, streak_alarm] {
    const PublishedStation published = session.Published();
    StationSnapshot snapshot;
    snapshot.info = StationInfo{TORVANE_VERSION, published.station, published.platform, published.image_crc,
                                std::nullopt};
    snapshot.info.streak_alarm = streak_alarm;
    snapshot.taken = SlotStatus::Clock::now();
    for (const PublishedSlot& slot : published.slot_states) {
      snapshot.slots.push_back(MonitorSlot{slot.port, slot.status, std::nullopt, slot.nvm_phase});
    }
    snapshot.line_peers.push_back(PeerOf("jig", line.jig_health(), snapshot.taken));
    snapshot.line_peers.push_back(PeerOf("supply", line.supply_health(), snapshot.taken));
    return snapshot;
  });
  if (std::string why = monitor->Start(address); !why.empty()) {
    *error = why;
    return nullptr;
  }
  return std::make_unique<ConsoleMonitor>(std::move(monitor));
}

}  // namespace torvane::console
