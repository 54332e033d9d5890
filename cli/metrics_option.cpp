/*
 * Holds the platform-independent parts of the monitoring options: declaring --metrics,
 * --metrics-linger and --streak-alarm on a job-running subcommand, the failure-streak check run
 * after each job ends, and the wait that keeps a monitor serving after the run. The streak check
 * reads a fresh copy of the console's ports and lets the alarm decide whether this streak length
 * should be reported. The linger wait blocks the calling thread on a condition variable until its
 * time runs out or the stop signal's watcher wakes it.
 */
#include "cli/metrics_option.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/flash_console.h"
#include "cli/stop_signal.h"
#include "platform/text.h"

namespace torvane::cli {

void CheckFailureStreak(StreakAlarm& alarm, FlashConsole& console, std::size_t slot) {
  const std::vector<PortStatus> ports = console.Snapshot();
  // A slot beyond the console's ports is ignored without a report.
  if (slot >= ports.size()) return;
  const PortStatus& port = ports[slot];
  // The alarm, not this code, decides whether the streak length is new and at the threshold.
  if (!alarm.Reached(slot, port.failure_streak)) return;
  const std::string text = StreakAlarmText(port.name, port.failure_streak, port.streak_code);
  // The event's "slot" is one-based: slot index 0 is reported as 1.
  console.Announce(text, {{"event", "streak"},
                          {"port", port.name},
                          {"slot", slot + 1},
                          {"failures", port.failure_streak},
                          {"code", port.streak_code},
                          {"name", ResultCodeSymbol(port.streak_code)},
                          {"text", text}});
}

void LingerMetrics(const MetricsOptions& options, const RunningMonitor* monitor, FlashConsole& console) {
  // No monitor or a linger of 0 returns at once, so no stop-signal watcher is installed.
  if (monitor == nullptr || options.linger_s == 0) return;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  // The callback sets `stop` under the mutex before notifying, so the predicate wait below cannot
  // miss a signal that arrives before it starts waiting.
  StopSignalWatcher watcher([&] {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  });
  // Said once Ctrl-C is ours again: from here on it ends the wait (a script
  // that stops the program waits for this line).
  const std::string text = Format("serving --metrics for up to %u s more; Ctrl-C ends it",
                                  static_cast<unsigned>(options.linger_s));
  console.AnnounceAfterStop(text, {{"event", "linger"}, {"seconds", options.linger_s}, {"text", text}});
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate also guards against spurious wake-ups; the wait ends after linger_s seconds or
  // on the first stop, whichever comes first.
  changed.wait_for(lock, std::chrono::seconds(options.linger_s), [&] { return stop; });
}

void DeclareMetricsOptions(CLI::App& sub, MetricsOptions& options) {
  CLI::Option* metrics =
      sub.add_option("--metrics", options.listen,
                     "serve /metrics (Prometheus), /api/slots and a status page at / on HOST:PORT, read-only "
                     "(HOST defaults to 127.0.0.1; Linux only)")
          ->type_name("HOST:PORT");
  // Limited to 0 through 3600 seconds, and rejected by the parser when --metrics is not given too.
  sub.add_option("--metrics-linger", options.linger_s,
                 "after the run, go on serving --metrics for up to SECONDS (Ctrl-C ends it), so that the last "
                 "scrape sees how the run ended")
      ->type_name("SECONDS")
      ->check(CLI::Range(0, 3600))
      ->needs(metrics);
  // No range check here: 0 is accepted and means the alarm is off.
  sub.add_option("--streak-alarm", options.streak_alarm,
                 "failures in a row on one port that raise the alarm line (default 3, 0: off)")
      ->type_name("N");
}

}  // namespace torvane::cli
