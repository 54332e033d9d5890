#pragma once
// Where a station's job records go: "none", a PostgreSQL connection string
// (a "postgresql://" URL or key=value words), or an SQLite file.

#include <functional>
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
std::unique_ptr<RecordStore> MakeRecordStore(const RecordsTarget& target,
                                             StoreAccess access = StoreAccess::kReadWrite);

// Where the spool goes: `program_dir` when it can be written there, else
// `state_dir` (the user's state directory) when that can be; empty when
// neither can. `writable` tells whether a directory takes new files.
std::string ChooseSpoolDir(const std::string& program_dir, const std::string& state_dir,
                           const std::function<bool(const std::string&)>& writable);

// The user's state directory for the spool: $XDG_STATE_HOME/torvane/, else
// ~/.local/state/torvane/ (not created here); empty when there is no home.
std::string UserStateDir();

// A started writer to the store `text` names (as ParseRecordsTarget), with
// its spool in `program_dir` or, when that cannot be written, in the user's
// state directory; null for "none", and null with `*error` set when an
// SQLite store's directory or every place for the spool is not writable
// (records would be lost: the run must not start). A store that cannot be
// reached now only means the records wait in the spool.
std::unique_ptr<RecordWriter> StartRecordWriter(const std::string& text, const std::string& program_dir,
                                                std::string* error);

// A connection string with its password replaced by "***", for every message
// and log line: in a URL's user part, and in "password=" words and query
// parameters.
std::string MaskConnectionPassword(const std::string& conninfo);

}  // namespace torvane
