#pragma once
// --metrics and --streak-alarm of the commands that run jobs (flash,
// station): the station monitor on the console's slot model, and the
// failure-streak alarm's line and event.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/streak_alarm.h"

namespace CLI {
class App;
}

namespace torvane::cli {

class FlashConsole;

struct MetricsOptions {
  std::string listen;  // --metrics HOST:PORT; empty: no monitor
  std::uint32_t streak_alarm = kDefaultStreakAlarm;
};

void DeclareMetricsOptions(CLI::App& sub, MetricsOptions& options);

// After the parser: "" or what is wrong with --metrics, for BadInvocation.
std::string CheckMetricsOptions(const MetricsOptions& options);

// The station's facts the monitor names.
struct MonitoredStation {
  std::string station;
  std::string platform;
  std::uint32_t image_crc = 0;
};

class RunningMonitor {
 public:
  virtual ~RunningMonitor() = default;  // stops serving
};

// Serves the console's slots while the result lives; null when no monitor
// was asked for, and null with `*error` set when it cannot listen (the run
// must then not start). Before any job starts.
std::unique_ptr<RunningMonitor> StartMetrics(const MetricsOptions& options, const FlashConsole& console,
                                             const MonitoredStation& station, std::string* error);

// After a job of `slot` ended and the console has shown it: the alarm's
// line and JSON event when its streak reached the threshold.
void CheckFailureStreak(StreakAlarm& alarm, FlashConsole& console, std::size_t slot);

}  // namespace torvane::cli
