#pragma once
// The records as people and other programs read them: a table for the
// terminal, CSV and JSON for export, the yield summary. Times are UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"  // UtcTimeText, which the exports write
#include "records/record_store.h"

namespace torvane {

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a blank for the
// "T" too), taken as UTC; nullopt when the text is none of these.
std::optional<std::int64_t> ParseUtcTime(const std::string& text);

// One line per record. Its "read-back" column is "on", "off", "unknown" (a
// record of a version that did not keep it) or "-" (a verify job).
std::string RecordsTable(const std::vector<JobRecord>& records);
// One header line with the column names, then one line per record.
std::string RecordsCsv(const std::vector<JobRecord>& records);
// An array of objects keyed by the column names.
std::string RecordsJson(const std::vector<JobRecord>& records);
std::string YieldTable(const std::vector<YieldRow>& rows);
// The same as an array of objects; "yield_percent" (to a tenth) is null for
// a day on which no job met a handset.
std::string YieldJson(const std::vector<YieldRow>& rows);

}  // namespace torvane
