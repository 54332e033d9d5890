#pragma once
// Job records for the commands that run jobs (flash, station): where they go
// (--records, else the "Store" of torvane-records.ini in the program
// directory, else the records file there) and the station name they carry
// (--station-name, else the ini's "Station", else the host name).

#include <cstdint>
#include <memory>
#include <string>

#include "job/job_recorder.h"

// Named only: CLI11 costs every file that includes it seconds of compiling,
// so only the files that declare options include it.
namespace CLI {
class App;
}

namespace torvane {
struct WorkerConfig;
}

namespace torvane::cli {

struct RecordsOptions {
  std::string store;         // --records URL|FILE|none
  std::string station_name;  // --station-name
  // Given on the command line, even as '' (which names nothing and must not
  // read as "not given").
  bool store_given = false;
  bool station_name_given = false;
};

void DeclareRecordsOptions(CLI::App& sub, RecordsOptions& options);

// What is wrong with the records options as given and as resolved (the
// station name from --station-name or the configuration file), or "": an
// empty --records or --station-name, a station name with a control
// character (a line break would break every table that lists it).
std::string RecordsOptionsProblem(const RecordsOptions& given, const RecordsOptions& resolved);

// The store and station the options and the configuration file choose.
RecordsOptions ResolveRecordsOptions(const RecordsOptions& given, const std::string& program_dir);

// A running recorder for a station's jobs; its end sends or spools what is
// still queued.
class StationRecords {
 public:
  virtual ~StationRecords() = default;
  virtual JobRecorder* recorder() = 0;
  // Records handed over that the store does not have yet (in the spool or
  // on their way into it). Any thread.
  virtual std::uint64_t waiting() const = 0;
};

// Null with "none", and null with `*error` set when the records could not be
// kept (see StartRecordWriter): the run must then not start. The writer
// starts at once; a store that cannot be reached now only means the records
// wait in the spool.
std::unique_ptr<StationRecords> StartStationRecords(const RecordsOptions& resolved, const std::string& program_dir,
                                                    std::string* error);

// Resolves `given`, starts the records and hands recorder and station name
// to `workers`. The result must outlive the workers. `*error` as above.
std::unique_ptr<StationRecords> AttachStationRecords(const RecordsOptions& given, const std::string& program_dir,
                                                     WorkerConfig& workers, std::string* error);

}  // namespace torvane::cli
