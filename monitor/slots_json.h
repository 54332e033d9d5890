#pragma once
// /api/slots: the slots as a status page draws them.

#include <string>

#include "monitor/station_snapshot.h"

namespace torvane {

// {"slots":[{"slot":1,"port":"COM5","phase":"programming","percent":42,
// "elapsed_seconds":12.5,"result":...,"passes":3,...}]}; the elapsed time
// of a running job up to the snapshot, of a finished one up to its end.
std::string SlotsJson(const StationSnapshot& snapshot);

}  // namespace torvane
