/*
 * On this build the metrics option is accepted only when empty: any --metrics address is refused,
 * and no monitor is ever started.
 */
#include "cli/metrics_option.h"

namespace torvane::cli {

std::string CheckMetricsOptions(const MetricsOptions& options) {
  if (options.listen.empty()) return {};
  return "--metrics: the station monitor is not built into this program (Linux only)";
}

std::unique_ptr<RunningMonitor> StartMetrics(const MetricsOptions&, FlashConsole&, const MonitoredStation&,
                                             std::string*) {
  return nullptr;
}

}  // namespace torvane::cli
