#include "console_core/console_records.h"

#include "job/job_recorder.h"
#include "platform/host_name.h"

#ifdef TORVANE_WITH_RECORDS
#include "records/record_export.h"
#include "records/record_store.h"
#include "records/record_writer.h"
#include "records/records_url.h"
#else
namespace torvane {
// Without the job records there is never a writer; the empty type only
// lets the console's (always empty) pointer to one be destroyed.
class RecordWriter {};
}  // namespace torvane
#endif

namespace torvane::console {

ConsoleRecords::ConsoleRecords(const std::string& program_dir) : program_dir_(program_dir) {
  const RecordsConfig config = ReadRecordsConfig(program_dir);
  store_ = config.store;
  station_ = config.station.empty() ? HostName() : config.station;
#ifdef TORVANE_WITH_RECORDS
  writer_ = StartRecordWriter(store_, program_dir_, &error_);
#endif
}

// The writer's end spools what is still queued.
ConsoleRecords::~ConsoleRecords() = default;

std::uint64_t ConsoleRecords::waiting() const {
#ifdef TORVANE_WITH_RECORDS
  if (writer_) return writer_->pending();
#endif
  return 0;
}

JobRecorder* ConsoleRecords::recorder() {
#ifdef TORVANE_WITH_RECORDS
  return writer_.get();
#else
  return nullptr;
#endif
}

std::string ConsoleRecords::StationRecordsText(unsigned limit) const {
#ifdef TORVANE_WITH_RECORDS
  const RecordsTarget target = ParseRecordsTarget(store_, program_dir_);
  if (target.kind == RecordsKind::kNone) return "Job records are off (torvane-records.ini: Store=none).";
  std::unique_ptr<RecordStore> store = MakeRecordStore(target);
  RecordFilter filter;
  filter.station = station_;
  filter.limit = limit;
  std::vector<JobRecord> records;
  std::string error;
  if (!store->Query(filter, records, error)) return "The job records cannot be read: " + error;
  return RecordsTable(records);
#else
  (void)limit;
  return "Job records are not built into this program.";
#endif
}

}  // namespace torvane::console
