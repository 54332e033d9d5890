#pragma once
// Where a station's job records go: "none", a PostgreSQL connection string
// (a "postgresql://" URL or key=value words), or an SQLite file.

#include <memory>
#include <string>

#include "records/record_store.h"

namespace torvane {

class RecordWriter;

// The records file in the program directory when nothing else is configured,
// and the spool beside it.
inline constexpr const char* kRecordsFileName = "torvane-records.db";
inline constexpr const char* kRecordsSpoolFileName = "torvane-records-spool.db";

enum class RecordsKind { kNone, kSqlite, kPostgres };

struct RecordsTarget {
  RecordsKind kind = RecordsKind::kSqlite;
  std::string location;  // file path or connection string
};

// `text` as given by --records or the configuration file; empty: the records
// file in `program_dir` (which ends with the path separator). "sqlite:PATH"
// and any other text name an SQLite file.
RecordsTarget ParseRecordsTarget(const std::string& text, const std::string& program_dir);

// The store for a target; null for kNone.
std::unique_ptr<RecordStore> MakeRecordStore(const RecordsTarget& target);

// A started writer to the store `text` names (as ParseRecordsTarget), with
// its spool in `program_dir`; null for "none". A store that cannot be
// reached now only means the records wait in the spool.
std::unique_ptr<RecordWriter> StartRecordWriter(const std::string& text, const std::string& program_dir);

// A connection string with its password replaced by "***", for every message
// and log line: in a URL's user part, and in "password=" words and query
// parameters.
std::string MaskConnectionPassword(const std::string& conninfo);

}  // namespace torvane
