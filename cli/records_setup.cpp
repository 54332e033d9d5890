// What both builds do with the records options; the stores themselves are
// in records_setup_posix.cpp (none on Windows).
#include "cli/records_setup.h"

#include <utility>

#include "job/station_loader.h"

namespace torvane::cli {

void HandsetJobsOnly::Submit(JobRecord record) {
  if (next_ != nullptr && record.outcome != JobOutcome::kNoHandset) next_->Submit(std::move(record));
}

std::unique_ptr<StationRecords> AttachStationRecords(const RecordsOptions& given, const std::string& program_dir,
                                                     WorkerConfig& workers, std::string* error) {
  const RecordsOptions resolved = ResolveRecordsOptions(given, program_dir);
  std::unique_ptr<StationRecords> records = StartStationRecords(resolved, program_dir, error);
  workers.recorder = records ? records->recorder() : nullptr;
  workers.station_name = resolved.station_name;
  return records;
}

}  // namespace torvane::cli
