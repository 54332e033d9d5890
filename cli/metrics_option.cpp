#include "cli/metrics_option.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/flash_console.h"

namespace torvane::cli {

void CheckFailureStreak(StreakAlarm& alarm, FlashConsole& console, std::size_t slot) {
  const std::vector<PortStatus> ports = console.Snapshot();
  if (slot >= ports.size()) return;
  const PortStatus& port = ports[slot];
  if (!alarm.Reached(slot, port.failure_streak)) return;
  const std::string text = StreakAlarmText(port.name, port.failure_streak, port.streak_code);
  console.Announce(text, {{"event", "streak"},
                          {"port", port.name},
                          {"slot", slot + 1},
                          {"failures", port.failure_streak},
                          {"code", port.streak_code},
                          {"name", ResultCodeSymbol(port.streak_code)},
                          {"text", text}});
}

void DeclareMetricsOptions(CLI::App& sub, MetricsOptions& options) {
  sub.add_option("--metrics", options.listen,
                 "serve /metrics (Prometheus) and /api/slots on HOST:PORT, read-only (HOST defaults to 127.0.0.1; "
                 "Linux only)")
      ->type_name("HOST:PORT");
  sub.add_option("--streak-alarm", options.streak_alarm,
                 "failures in a row on one port that raise the alarm line (default 3, 0: off)")
      ->type_name("N");
}

}  // namespace torvane::cli
