#pragma once
// The console's --metrics: the station monitor (/metrics, /api/slots and the
// status page) over what the console session publishes. Linux only, as the
// monitor is.

#include <cstdint>
#include <memory>
#include <string>

namespace torvane {
class StationMonitor;
}

namespace torvane::console {

class ConsoleSession;

// Why `listen` is not an address to listen on, or "".
std::string CheckMonitorAddress(const std::string& listen);

// The running monitor; it stops when destroyed. (A type of its own so that
// the window's code, which sees Qt's macros, never includes the monitor's.)
class ConsoleMonitor {
 public:
  explicit ConsoleMonitor(std::unique_ptr<StationMonitor> monitor);
  ~ConsoleMonitor();
  // The port it listens on (the system's choice for port 0).
  int port() const;
  // What /metrics answers now.
  std::string MetricsText();
  ConsoleMonitor(const ConsoleMonitor&) = delete;
  ConsoleMonitor& operator=(const ConsoleMonitor&) = delete;

 private:
  std::unique_ptr<StationMonitor> monitor_;
};

// Serves `session` on `listen` from now on; null, with why in `error`, when
// it cannot listen there. The session outlives the monitor.
std::unique_ptr<ConsoleMonitor> StartConsoleMonitor(ConsoleSession& session, const std::string& listen,
                                                    std::uint32_t streak_alarm, std::string* error);

}  // namespace torvane::console
