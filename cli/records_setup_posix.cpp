#include <cstdio>
#include <utility>

#include "cli/records_setup.h"
#include "job/station_loader.h"
#include "platform/profile.h"
#include "records/record_writer.h"
#include "records/records_url.h"

namespace torvane::cli {

namespace {

// A connection string may be longer than the profile reader's usual cut.
constexpr std::size_t kMaxStoreText = 4096;

class WriterRecords : public StationRecords {
 public:
  WriterRecords(std::unique_ptr<RecordStore> store, std::string spool) : writer_(std::move(store), std::move(spool)) {
    writer_.Start();
  }
  ~WriterRecords() override {
    writer_.Stop();
    if (const auto left = writer_.pending(); left > 0) {
      std::fprintf(stderr, "torvane-cli: %llu job record(s) wait in the spool until the store is back (%s)\n",
                   static_cast<unsigned long long>(left), writer_.last_error().c_str());
    }
  }
  JobRecorder* recorder() override { return &writer_; }

 private:
  RecordWriter writer_;
};

}  // namespace

void DeclareRecordsOptions(CLI::App& sub, RecordsOptions& options) {
  sub.add_option("--records", options.store,
                 "where job records go: a postgresql:// URL shared by a line of stations, an SQLite file, or "
                 "'none' (default: torvane-records.db in the program directory)")
      ->type_name("URL|FILE|none");
  sub.add_option("--station-name", options.station_name, "the station's name in the job records (default: host name)")
      ->type_name("NAME");
}

RecordsOptions ResolveRecordsOptions(const RecordsOptions& given, const std::string& program_dir) {
  RecordsOptions resolved = given;
  const ProfileFile config = ProfileFile::Load(program_dir + kRecordsConfigFile);
  if (resolved.store.empty()) resolved.store = config.GetString("Records", "Store", "", kMaxStoreText);
  if (resolved.station_name.empty()) resolved.station_name = config.GetString("Records", "Station", "");
  return resolved;
}

std::unique_ptr<StationRecords> StartStationRecords(const RecordsOptions& resolved, const std::string& program_dir) {
  const RecordsTarget target = ParseRecordsTarget(resolved.store, program_dir);
  if (target.kind == RecordsKind::kNone) return nullptr;
  return std::make_unique<WriterRecords>(MakeRecordStore(target), program_dir + kRecordsSpoolFileName);
}

std::unique_ptr<StationRecords> AttachStationRecords(const RecordsOptions& given, const std::string& program_dir,
                                                     WorkerConfig& workers) {
  const RecordsOptions resolved = ResolveRecordsOptions(given, program_dir);
  std::unique_ptr<StationRecords> records = StartStationRecords(resolved, program_dir);
  workers.recorder = records ? records->recorder() : nullptr;
  workers.station_name = resolved.station_name;
  return records;
}

}  // namespace torvane::cli
