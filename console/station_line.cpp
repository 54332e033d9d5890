#include "console/station_line.h"

#include "job/worker_shared_state.h"

namespace torvane::console {

StationLine::StationLine(WorkerSharedState& shared) : shared_(shared) {}

StationLine::~StationLine() { Stop(); }

// The jig and supply protocols are not on the line yet: these requests carry
// no bytes, and the line stays closed.
void StationLine::OpenForJig() {}
void StationLine::PollJigStep() {}
void StationLine::ReportToJig(std::uint32_t, bool) {}
void StationLine::BuzzerOff() {}
void StationLine::PowerOnSequence() {}

void StationLine::PowerRequest(std::uint32_t, std::uint32_t) {
  // No supply is driven yet: the handsets are taken as cycled, which lets
  // the waiting workers go on to their NVM reset, as the headless station
  // does without --power-control hardware.
  thread_.Post([this] { shared_.SetPowerDone(); });
}

void StationLine::Stop() { thread_.Stop(); }

}  // namespace torvane::console
