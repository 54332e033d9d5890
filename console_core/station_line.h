#pragma once
// The console's station serial line (COM1 unless configured otherwise,
// shared by the jig controller and the bench power supply). Every request
// runs on the station-line thread in the order the console issues it, so
// the window keeps painting through the jig's reads of up to 5 s and the
// 13 s power-on sequence, and the bytes on the line are as if the window
// had sent them itself. Results that change the window come back to it as
// posted calls.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <chrono>

#include "station/station_line_thread.h"
#include "station/bench_supply.h"
#include "station/jig_link.h"
#include "station/line_health.h"
#include "station/station_serial_line.h"

namespace torvane {
class OperatorPrompt;
class WorkerSharedState;
}  // namespace torvane

namespace torvane::console {

class ConsoleHost;

class StationLine {
 public:
  // `window`: where results are delivered (posted calls on its thread).
  // `prompt`: " Fail in Open the Port! " (from the line's thread).
  StationLine(ConsoleHost& window, WorkerSharedState& shared, OperatorPrompt& prompt);
  ~StationLine();
  StationLine(const StationLine&) = delete;
  StationLine& operator=(const StationLine&) = delete;

  // Before any request: the program directory (ports.map) and the COM number.
  void Configure(const std::string& program_dir, std::uint16_t com);
  // The "PWR Model:" number; it changes no byte on the line.
  void SetSupplyModel(std::uint32_t model);

  // "Auto. Mode": opens the line when it is not open, then lets it settle
  // 500 ms.
  void OpenForJig();
  // One jig poll step with the slots as they were at the tick; dropped while
  // the previous step still runs. A position the jig asks for is handed to
  // `decide` on the window's thread, which starts the slot or says why not;
  // the line's thread waits for that answer (at most kDecisionWait, after
  // which the start is withdrawn: a late decision finds it so and starts
  // nothing) and acknowledges "OK" only a start that was taken.
  static constexpr std::chrono::milliseconds kDecisionWait{2000};
  void PollJigStep(const JigSlotView& view, std::function<JigLink::StartDecision(int)> decide);
  // The end of slot `slot`'s job (1..8) reported to the jig.
  void ReportToJig(int slot, bool passed);
  // "SOUND ON && PAUSE" checked.
  void BuzzerOff();
  // The "Power Control" count reached the slots in use; `done` runs on the
  // window's thread when the sequence has ended, `gave_up` with the reason
  // when it was not run. The sequence waits (at most kSwitchWaitLimit) until
  // no job is on the supply; jobs that start meanwhile wait for it.
  static constexpr std::chrono::milliseconds kSwitchWaitLimit{std::chrono::minutes(30)};
  void PowerOnSequence(std::function<void()> done, std::function<void(std::string)> gave_up = {});
  // A worker's power request the console acts on (the last waiting one's).
  void PowerRequest(std::uint32_t command, std::uint32_t delay_ms);

  // Cuts waits and reads short, lets the running request end, drops the
  // rest (exit).
  void Stop();
  StationLineThread& thread() { return thread_; }
  // How the jig and the supply have been answering (any thread may read).
  const LineHealth& jig_health() const { return jig_health_; }
  const LineHealth& supply_health() const { return supply_health_; }

 private:
  // A wait of a sequence; false when Stop cut it short.
  bool Sleep(std::chrono::milliseconds duration);
  // Asks the window whether it takes the jig's start of position k.
  JigLink::StartDecision DecideOnWindow(int k, const std::function<JigLink::StartDecision(int)>& decide);
  void OnWindow(std::function<void()> work);

  ConsoleHost& window_;
  WorkerSharedState& shared_;
  std::atomic<bool> stopping_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
  LineHealth jig_health_;
  LineHealth supply_health_;
  StationSerialLine line_;
  JigLink jig_;
  BenchSupply supply_;
  // Last: its thread must end before the line goes.
  StationLineThread thread_;
};

}  // namespace torvane::console
