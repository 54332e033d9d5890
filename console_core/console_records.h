#pragma once
// The console's job records: every job of its workers goes to the store the
// program directory's torvane-records.ini names ("[Records]" "Store=",
// "Station="), else to torvane-records.db there, with the host name as the
// station's name; the same rules as the headless station's defaults.

#include <cstdint>
#include <memory>
#include <string>

namespace torvane {
class JobRecorder;
class RecordWriter;
}  // namespace torvane

namespace torvane::console {

class ConsoleRecords {
 public:
  // Starts the writer; records that cannot reach the store wait in the
  // spool. Without a records build, records nothing.
  explicit ConsoleRecords(const std::string& program_dir);
  ~ConsoleRecords();
  ConsoleRecords(const ConsoleRecords&) = delete;
  ConsoleRecords& operator=(const ConsoleRecords&) = delete;

  // Null when records are off ("Store=none") or not built in.
  JobRecorder* recorder();
  // Whether jobs are recorded (recorder() is not null). Any thread.
  bool keeps() const { return writer_ != nullptr; }
  // Records handed to the writer that the store does not have yet. Any thread.
  std::uint64_t waiting() const;
  // The store as torvane-records.ini names it ("": the default file) and
  // the program directory it is resolved in.
  const std::string& store() const { return store_; }
  const std::string& program_dir() const { return program_dir_; }
  const std::string& station_name() const { return station_; }
  // Why the records cannot be kept (their file or every place for the
  // spool is not writable); empty when they can. The console tells the
  // operator at start-up.
  const std::string& error() const { return error_; }
  // The newest `limit` records of this station as a text table, or why
  // they cannot be read.
  std::string StationRecordsText(unsigned limit) const;

 private:
  std::string program_dir_;
  std::string store_;
  std::string station_;
  std::string error_;
  std::unique_ptr<RecordWriter> writer_;
};

}  // namespace torvane::console
