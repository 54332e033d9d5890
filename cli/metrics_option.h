#pragma once
// --metrics and --streak-alarm of the commands that run jobs (flash,
// station): the station monitor on the console's slot model, and the
// failure-streak alarm's line and event.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/streak_alarm.h"

namespace CLI {
class App;
}

namespace torvane {
class LineHealth;
}

namespace torvane::cli {

class FlashConsole;

struct MetricsOptions {
  std::string listen;  // --metrics HOST:PORT; empty: no monitor
  // --metrics-linger: seconds the monitor goes on serving after the run, so
  // that a scraper sees how it ended; 0: it stops with the run.
  std::uint32_t linger_s = 0;
  std::uint32_t streak_alarm = kDefaultStreakAlarm;
};

void DeclareMetricsOptions(CLI::App& sub, MetricsOptions& options);

// After the parser: "" or what is wrong with --metrics, for BadInvocation.
std::string CheckMetricsOptions(const MetricsOptions& options);

// A peer of the station serial line the monitor reports on.
struct MonitoredLine {
  std::string peer;                    // "jig", "supply"
  const LineHealth* health = nullptr;  // outlives the monitor
};

// The station's facts the monitor names.
struct MonitoredStation {
  std::string station;
  std::string platform;
  std::uint32_t image_crc = 0;
  std::vector<MonitoredLine> lines;
  // Job records not yet in the store, asked from the monitor's threads
  // whenever it looks; empty when the run keeps no records.
  std::function<std::uint64_t()> records_waiting;
  // Where the run's job records go, as the resolved --records says it (""
  // is the records file in `program_dir`), for the status page's yield of
  // the day; unset when the run keeps none.
  std::optional<std::string> records_store{};
  std::string program_dir{};
};

class RunningMonitor {
 public:
  virtual ~RunningMonitor() = default;  // stops serving
};

// Serves the console's slots while the result lives; null when no monitor
// was asked for, and null with `*error` set when it cannot listen (the run
// must then not start). Once it listens, the console says where ("monitor:
// listening on 127.0.0.1:41525", and whether the network reaches it) and
// emits the `metrics` event. Before any job starts.
std::unique_ptr<RunningMonitor> StartMetrics(const MetricsOptions& options, FlashConsole& console,
                                             const MonitoredStation& station, std::string* error);

// After the run, with `monitor` still serving: waits --metrics-linger
// seconds or until Ctrl-C, whichever comes first. Returns at once without a
// monitor or a linger.
void LingerMetrics(const MetricsOptions& options, const RunningMonitor* monitor, FlashConsole& console);

// After a job of `slot` ended and the console has shown it: the alarm's
// line and JSON event when its streak reached the threshold.
void CheckFailureStreak(StreakAlarm& alarm, FlashConsole& console, std::size_t slot);

}  // namespace torvane::cli
