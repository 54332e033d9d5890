#pragma once
// The day's yield the status page shows: this station's jobs in the
// record store since the start of today (UTC), counted as the records
// command's yield counts them.

#include <string>

#include "monitor/day_yield.h"

namespace torvane {

// A query for DayYieldWatch on the store `store` names (the resolved
// --records: a PostgreSQL connection string or an SQLite file), over the jobs
// of `station`; empty when the run keeps no records ("none"). The store is
// its own connection, used by the watch's thread only.
DayYieldWatch::Query StationDayYield(const std::string& store, const std::string& program_dir,
                                     const std::string& station);

}  // namespace torvane
