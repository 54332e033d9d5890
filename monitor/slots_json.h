#pragma once
// /api/slots: the slots as a status page draws them.

#include <string>

#include "monitor/station_snapshot.h"

namespace torvane {

// {"station":{"name":"line-4","platform":...},"yield":{"day":"2025-03-14",
// "passed":12,"failed":2},"lines":[{"peer":"jig",...}],"slots":[{"slot":1,
// "port":"COM5","phase":"programming","percent":42,"elapsed_seconds":12.5,
// "result":...,"passes":3,...}]}; the elapsed time of a running job up to the
// snapshot, of a finished one up to its end. "yield" only when the station
// keeps job records ({"error":...} when the store cannot be read,
// {"reading":true} before its first answer), "lines" only with a station
// line, a slot's "nvm_phase" while its job is in the NVM phase.
std::string SlotsJson(const StationSnapshot& snapshot);

}  // namespace torvane
