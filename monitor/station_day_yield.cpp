/*
 * Builds the query behind this station's yield for the current UTC day: the record store is opened
 * once, and the returned closure holds it by shared_ptr, so each call reads the same store and
 * sums that day's rows.
 */
#include "monitor/station_day_yield.h"

#include <chrono>
#include <memory>
#include <vector>

#include "platform/text.h"
#include "records/record_store.h"
#include "records/records_url.h"

namespace torvane {

DayYieldWatch::Query StationDayYield(const std::string& store, const std::string& program_dir,
                                     const std::string& station) {
  std::shared_ptr<RecordStore> records = MakeRecordStore(ParseRecordsTarget(store, program_dir));
  if (!records) return {};
  return [records, station] {
    using namespace std::chrono;
    const sys_days today = floor<days>(system_clock::now());
    const year_month_day date(today);
    DayYield yield;
    yield.day = Format("%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
    RecordFilter filter;
    // The filter runs from today's UTC midnight to the following midnight, both in milliseconds
    // since the epoch.
    filter.from_ms = duration_cast<milliseconds>(today.time_since_epoch()).count();
    filter.to_ms = duration_cast<milliseconds>((today + days(1)).time_since_epoch()).count();
    filter.station = station;
    std::vector<YieldRow> rows;
    std::string error;
    if (!records->Yield(filter, rows, error)) {
      // A failed read with no reason still gets an error text, so the counts are reported as
      // unknown and never as zero.
      yield.error = error.empty() ? records->Describe() + ": no answer" : error;
      return yield;
    }
    for (const YieldRow& row : rows) {
      yield.passed += row.passed;
      yield.failed += row.failed;
    }
    return yield;
  };
}

}  // namespace torvane
