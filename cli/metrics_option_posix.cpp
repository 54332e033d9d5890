#include "cli/flash_console.h"
#include "cli/metrics_option.h"
#include "monitor/listen_address.h"
#include "monitor/station_monitor.h"

namespace torvane::cli {

namespace {

class CliMonitor : public RunningMonitor {
 public:
  explicit CliMonitor(StationMonitor::SnapshotFunction snapshot) : monitor(std::move(snapshot)) {}
  StationMonitor monitor;
};

}  // namespace

std::string CheckMetricsOptions(const MetricsOptions& options) {
  if (options.listen.empty()) return {};
  ListenAddress address;
  if (std::string why = ParseListenAddress(options.listen, address); !why.empty()) return "bad --metrics " + why;
  return {};
}

std::unique_ptr<RunningMonitor> StartMetrics(const MetricsOptions& options, const FlashConsole& console,
                                             const MonitoredStation& station, std::string* error) {
  if (options.listen.empty()) return nullptr;
  ListenAddress address;
  if (std::string why = ParseListenAddress(options.listen, address); !why.empty()) {
    *error = "bad --metrics " + why;
    return nullptr;
  }
  StationInfo info{TORVANE_VERSION, station.station, station.platform, station.image_crc, std::nullopt};
  auto running = std::make_unique<CliMonitor>([&console, info] {
    StationSnapshot snapshot;
    snapshot.info = info;
    snapshot.taken = SlotStatus::Clock::now();
    for (PortStatus& port : console.Snapshot()) {
      const std::uint64_t bytes = port.total_bytes;
      std::string name = std::move(port.name);
      snapshot.slots.push_back({std::move(name), static_cast<SlotStatus&>(port), bytes});
    }
    return snapshot;
  });
  if (std::string why = running->monitor.Start(address); !why.empty()) {
    *error = why;
    return nullptr;
  }
  return running;
}

}  // namespace torvane::cli
