// What both builds do with the records options; the stores themselves are
// in records_setup_posix.cpp (none on Windows).
#include "cli/records_setup.h"

#include <utility>

#include "job/station_loader.h"
#include "platform/text.h"

namespace torvane::cli {

// Checks run in order: an empty --records, an empty --station-name, then the resolved name's
// bytes. Only the first problem found is returned.
std::string RecordsOptionsProblem(const RecordsOptions& given, const RecordsOptions& resolved) {
  if (given.store_given && given.store.empty()) {
    return "--records '' names no store: give a postgresql:// URL, a file, or 'none'";
  }
  if (given.station_name_given && given.station_name.empty()) {
    return "--station-name '' names no station (leave it out for the host name)";
  }
  for (const char c : resolved.station_name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x20 up, except 0x7F, pass; every byte of a UTF-8 sequence is 0x80 or above and
    // so passes.
    if (byte >= 0x20 && byte != 0x7F) continue;
    // The name is blamed on --station-name only when it was given there; otherwise it came from
    // the configuration file.
    const std::string source =
        given.station_name_given ? "--station-name" : std::string("[Records] Station= of ") + kRecordsConfigFile;
    return Format("%s: the station name holds a control character (0x%02X); it must be one line of text",
                  source.c_str(), static_cast<unsigned>(byte));
  }
  return {};
}

std::unique_ptr<StationRecords> AttachStationRecords(const RecordsOptions& given, const std::string& program_dir,
                                                     WorkerConfig& workers, std::string* error) {
  const RecordsOptions resolved = ResolveRecordsOptions(given, program_dir);
  std::unique_ptr<StationRecords> records = StartStationRecords(resolved, program_dir, error);
  // Without records ('none' or an error) the workers get a null recorder; the caller tells the two
  // apart by `*error`.
  workers.recorder = records ? records->recorder() : nullptr;
  workers.station_name = resolved.station_name;
  return records;
}

}  // namespace torvane::cli
