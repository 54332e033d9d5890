/*
 * Reads the records settings from torvane-records.ini in the program directory once, at
 * construction. In builds with TORVANE_WITH_RECORDS it also starts a background writer, which the
 * console reaches through recorder(). Without that flag only the settings are kept: recorder()
 * gives null and the station listing answers with a fixed sentence. StationRecordsText opens a
 * fresh store for each call instead of going through the writer.
 */
#include "console/console_records.h"

#include "platform/host_name.h"
#include "platform/profile.h"

#ifdef TORVANE_WITH_RECORDS
#include "records/record_export.h"
#include "records/record_store.h"
#include "records/record_writer.h"
#include "records/records_url.h"
#endif

namespace torvane::console {

namespace {

constexpr const char* kRecordsConfigFile = "torvane-records.ini";
// A connection string may be longer than the profile reader's usual cut.
constexpr std::size_t kMaxStoreText = 4096;

}  // namespace

ConsoleRecords::ConsoleRecords(const std::string& program_dir) : program_dir_(program_dir) {
  const ProfileFile config = ProfileFile::Load(program_dir + kRecordsConfigFile);
  store_ = config.GetString("Records", "Store", "", kMaxStoreText);
  station_ = config.GetString("Records", "Station", "");
  // An empty or absent Station falls back to the host name, so each computer files its records
  // under its own name unless one is set.
  if (station_.empty()) station_ = HostName();
#ifdef TORVANE_WITH_RECORDS
  const RecordsTarget target = ParseRecordsTarget(store_, program_dir_);
  // A store of kind none leaves writer_ empty, so recorder() returns null and no job is recorded.
  if (target.kind == RecordsKind::kNone) return;
  writer_ = std::make_unique<RecordWriter>(MakeRecordStore(target), program_dir_ + kRecordsSpoolFileName);
  writer_->Start();
#endif
}

ConsoleRecords::~ConsoleRecords() {
#ifdef TORVANE_WITH_RECORDS
  // writer_ is null when records are off, so only a started writer is stopped.
  if (writer_) writer_->Stop();
#endif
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
  // The target is parsed again on each call from the Store text read at construction, not taken
  // from the running writer.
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
