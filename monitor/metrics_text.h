#pragma once
// The station in the Prometheus text exposition format (version 0.0.4).
//
// Slots are numbered from 1, as the jig's positions are. The job duration
// histogram is the station's, over all slots.

#include <string>
#include <string_view>

#include "monitor/job_tally.h"
#include "monitor/station_snapshot.h"

namespace torvane {

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the format wants it: backslash, double quote and line
// feed escaped, bytes that are no UTF-8 replaced (ValidUtf8); everything
// else as it is.
std::string EscapeLabelValue(std::string_view text);

// The phase label of the slot's state gauge: "idle" before its first job,
// the job's phase while it runs ("programming"), "done", "failed" or
// "stopped" once it ended.
const char* SlotStateName(const SlotStatus& status);

// Every metric for `snapshot`, with the job counters of `tally` (which has
// folded it).
std::string MetricsText(const StationSnapshot& snapshot, const JobTally& tally);

}  // namespace torvane
