/*
 * Sets up a run's job records on the build that has stores. The options are declared and marked as
 * given, then resolved against the configuration file. A RecordWriter is started and wrapped in
 * WriterRecords, which hands it out as the job recorder. Once the workers are gone, its
 * destruction stops the writer and reports on stderr the records that wait in the spool and those
 * that are lost.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/records_setup.h"
#include "job/job_recorder.h"
#include "platform/text.h"
#include "records/record_writer.h"
#include "records/records_url.h"

namespace torvane::cli {

namespace {

class WriterRecords : public StationRecords {
 public:
  explicit WriterRecords(std::unique_ptr<RecordWriter> writer) : writer_(std::move(writer)) {}
  ~WriterRecords() override {
    // Stop comes first, so pending() and lost() are final when they are read below.
    writer_->Stop();
    // Say only what is true: what the spool holds waits there, what it
    // could not take is gone with this process.
    const std::uint64_t lost = writer_->lost();
    // Lost records are taken out of pending(), and min keeps the unsigned subtraction from
    // wrapping: pending 5 and lost 2 leave 3; pending 1 and lost 2 leave 0.
    const std::uint64_t left = writer_->pending() - std::min(writer_->pending(), lost);
    if (left > 0) {
      std::fprintf(stderr, "torvane-cli: %llu job record(s) wait in the spool %s until the store is back (%s)\n",
                   static_cast<unsigned long long>(left), writer_->spool_path().c_str(),
                   writer_->last_error().c_str());
    }
    if (lost > 0) {
      std::fprintf(stderr, "torvane-cli: %llu job record(s) are lost: neither the store nor the spool took them (%s)\n",
                   static_cast<unsigned long long>(lost), writer_->last_error().c_str());
    }
  }
  JobRecorder* recorder() override { return writer_.get(); }
  std::uint64_t waiting() const override { return writer_->pending(); }

 private:
  std::unique_ptr<RecordWriter> writer_;
};

}  // namespace

void DeclareRecordsOptions(CLI::App& sub, RecordsOptions& options) {
  sub.add_option("--records", options.store,
                 "where job records go: a postgresql:// URL shared by a line of stations, an SQLite file, or "
                 "'none' (default: torvane-records.db in the program directory)")
      ->type_name("URL|FILE|none")
      ->each([&options](const std::string&) { options.store_given = true; });
  sub.add_option("--station-name", options.station_name, "the station's name in the job records (default: host name)")
      ->type_name("NAME")
      ->each([&options](const std::string&) { options.station_name_given = true; });
}

RecordsOptions ResolveRecordsOptions(const RecordsOptions& given, const std::string& program_dir) {
  RecordsOptions resolved = given;
  const RecordsConfig config = ReadRecordsConfig(program_dir);
  // An empty value, given or not, falls back to the configuration file's.
  if (resolved.store.empty()) resolved.store = config.store;
  if (resolved.station_name.empty()) resolved.station_name = config.station;
  // A name given in another code page still makes a valid label and record.
  resolved.station_name = ValidUtf8(resolved.station_name);
  return resolved;
}

std::unique_ptr<StationRecords> StartStationRecords(const RecordsOptions& resolved, const std::string& program_dir,
                                                    std::string* error) {
  std::unique_ptr<RecordWriter> writer = StartRecordWriter(resolved.store, program_dir, error);
  if (!writer) return nullptr;
  return std::make_unique<WriterRecords>(std::move(writer));
}

}  // namespace torvane::cli
