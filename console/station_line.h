#pragma once
// The console's station serial line (COM1, shared by the jig controller and
// the bench power supply). Every request runs on the station-line thread in
// the order the console issues it, so the window keeps painting through
// jig reads and the power-on sequence. The jig and supply protocols plug in
// here; until they do, the line carries nothing and a power request is
// answered at once so that the workers' NVM phase goes on.

#include <cstdint>
#include <memory>

#include "console/station_line_thread.h"

namespace torvane {
class WorkerSharedState;
}

namespace torvane::console {

class StationLine {
 public:
  explicit StationLine(WorkerSharedState& shared);
  ~StationLine();
  StationLine(const StationLine&) = delete;
  StationLine& operator=(const StationLine&) = delete;

  // "Auto. Mode": opens the line when it is not open, then lets it settle.
  void OpenForJig();
  // One jig poll step; dropped while the previous one still runs.
  void PollJigStep();
  // The end of slot `slot_index`'s job reported to the jig.
  void ReportToJig(std::uint32_t slot_index, bool passed);
  // The pause engaged ("SOUND ON && PAUSE" checked): silence the buzzer.
  void BuzzerOff();
  // The "Power Control" count reached the slots in use.
  void PowerOnSequence();
  // WM_USER+122 from a worker's NVM phase.
  void PowerRequest(std::uint32_t command, std::uint32_t delay_ms);

  // Lets the running request finish and drops the rest (exit).
  void Stop();
  StationLineThread& thread() { return thread_; }

 private:
  WorkerSharedState& shared_;
  StationLineThread thread_;
};

}  // namespace torvane::console
