/*
 * Implements the record store on an SQLite file, serving both as a station's records file and as
 * the RecordWriter spool through Oldest, Remove and Count. Statements and their values come from
 * record_schema in the SQLite dialect and are bound by position; result rows are read column by
 * column into SqlValue and turned into records by the schema helpers. A read-write store opens on
 * first use, switches to the write-ahead log and migrates inside one write transaction. A
 * read-only store remembers the file's identity at open, Ready reopens it whenever that changed,
 * and an immutable open is the fallback where SQLite cannot make the log index.
 */
#include "records/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "records/record_schema.h"

namespace torvane {

namespace {

// Another process (a records query, a second station program on the same
// file) may hold the write lock for a moment.
constexpr int kBusyTimeoutMs = 5000;

// The day expression turns started_ms into a UTC date: 86400000 ms is 86400 s after the epoch,
// giving '1970-01-02'.
const SqlDialect kSqlite{false, "strftime('%Y-%m-%d', started_ms / 1000, 'unixepoch')"};

constexpr char kDamaged[] = "not a job record store (file is damaged or not a database)";
constexpr char kNoRecords[] = "not a job record store (it holds no job records)";

// The last call's failure: SQLite's words, except for a file that is no
// database or a damaged one, which the operator must hear as such (not as
// the statement that tripped over it).
std::string Reason(sqlite3* db, const char* message = nullptr) {
  // The low byte is the primary result code, so extended variants of NOTADB and CORRUPT are caught
  // too; otherwise a message from sqlite3_exec, when given, wins over sqlite3_errmsg.
  const int code = sqlite3_errcode(db) & 0xff;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return kDamaged;
  return message ? message : sqlite3_errmsg(db);
}

// `path` as an SQLite URI: every byte a URI could read as its syntax escaped.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    // Letters, digits and / . _ - ~ pass; every other byte becomes %XX in upper-case hex, e.g. a
    // space becomes %20 and ? becomes %3F, so the path cannot clash with the ?immutable=1 query.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/._-~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

struct StmtDeleter {
  // Finalizing on destruction releases each statement on every return path, early failures
  // included.
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    error = Reason(db);
    return nullptr;
  }
  return Stmt(raw);
}

// Parameters are numbered from 1; an int64 binds as an integer, a string as text SQLite copies
// (SQLITE_TRANSIENT), any other alternative as NULL. A failed bind returns false without a
// message, so callers take the reason from Reason.
bool Bind(sqlite3_stmt* st, const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc;
    if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      rc = sqlite3_bind_int64(st, index, *n);
    } else if (const auto* s = std::get_if<std::string>(&values[i])) {
      rc = sqlite3_bind_text(st, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(st, index);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

SqlValue Column(sqlite3_stmt* st, int i) {
  // NULL becomes the empty value and INTEGER an int64; every other type is read as text, its
  // length taken from sqlite3_column_bytes so bytes after an embedded NUL are kept.
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(st, i));
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
  }
}

bool ReadRecords(sqlite3* db, sqlite3_stmt* st, std::vector<JobRecord>& out, std::string& error) {
  // Each row takes as many columns as RecordColumns lists, so the statement must select them in
  // that order; rows are appended to out, which is not cleared.
  const int columns = static_cast<int>(RecordColumns().size());
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<SqlValue> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(Column(st, i));
    out.push_back(RecordFromValues(row));
  }
  // Any end other than SQLITE_DONE is a failed step, reported through Reason.
  if (rc != SQLITE_DONE) {
    error = Reason(db);
    return false;
  }
  return true;
}

// What ReadSchemaVersion answers for a database without the records' tables.
constexpr int kNoStoreTables = 0x7fffffff;

// The version of the store `db` holds (0 when its version row is missing),
// kNoStoreTables, or -1 with the failed call's primary code and reason.
int ReadSchemaVersion(sqlite3* db, int& code, std::string& why) {
  // The failed call's primary code lets OpenReadOnly decide whether an immutable retry may help.
  const auto failed = [&] {
    code = sqlite3_errcode(db) & 0xff;
    why = Reason(db);
    return -1;
  };
  std::string ignored;
  Stmt tables = Prepare(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('schema_version', 'job_records')",
                        ignored);
  if (!tables || sqlite3_step(tables.get()) != SQLITE_ROW) return failed();
  // Both tables must exist; a count of 0 or 1, as in an empty new file, means no record store.
  if (sqlite3_column_int(tables.get(), 0) != 2) return kNoStoreTables;
  Stmt version = Prepare(db, "SELECT MAX(version) FROM schema_version", ignored);
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return failed();
  // MAX over an empty version table is NULL, which sqlite3_column_int reads as 0.
  return sqlite3_column_int(version.get(), 0);
}

}  // namespace

SqliteStore::SqliteStore(std::string path, StoreAccess access) : path_(std::move(path)), access_(access) {}

SqliteStore::~SqliteStore() { Close(); }

void SqliteStore::Close() {
  // Does nothing when already closed, so the destructor and every failure path may call it.
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // The message from sqlite3_exec is copied into error before it is freed.
  error = Reason(db_, message);
  sqlite3_free(message);
  return false;
}

// Every message starts with the file path.
std::string SqliteStore::Failure(const std::string& message) const { return path_ + ": " + message; }

bool SqliteStore::Identify(FileIdentity& out, std::string& error) const {
  struct stat file {};
  if (::stat(path_.c_str(), &file) != 0) {
    const int why = errno;
    // ENOENT is spelled out as "no such file"; other errors use strerror's words.
    error = Failure(std::string("no job record store (") + (why == ENOENT ? "no such file" : std::strerror(why)) + ")");
    return false;
  }
  if (!S_ISREG(file.st_mode)) {
    error = Failure("not a job record store (not a file)");
    return false;
  }
  out.device = static_cast<std::uint64_t>(file.st_dev);
  out.inode = static_cast<std::uint64_t>(file.st_ino);
  out.size = static_cast<std::uint64_t>(file.st_size);
  // Device, inode, size and the modification time in nanoseconds together let Ready notice a file
  // that was rewritten or replaced.
  out.modified_ns = static_cast<std::int64_t>(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec;
  struct stat log {};
  // Whether a -wal file lies beside the store; OpenReadOnly tries no immutable open when one does.
  out.log = ::stat((path_ + "-wal").c_str(), &log) == 0;
  return true;
}

bool SqliteStore::Ready(std::string& error) {
  // Only a read-only store checks the file: a changed identity, or a file that can no longer be
  // stat'ed, closes the connection so Open reads the file afresh, which an immutable open would
  // not do by itself.
  if (db_ && access_ == StoreAccess::kReadOnly) {
    FileIdentity now;
    std::string gone;
    if (!Identify(now, gone) || !(now == opened_)) Close();
  }
  return Open(error);
}

bool SqliteStore::OpenReadOnly(std::string& error) {
  FileIdentity file;
  if (!Identify(file, error)) return false;
  // A store of a station that is not running has no write-ahead log: the
  // file holds every record. SQLite reads such a store only where it may
  // make the log's index file, which a reader of a folder it cannot write
  // may not; it then reads the file as one that does not change (the
  // identity above notices when it does). With a log beside it, its index
  // is there too.
  for (const bool immutable : {false, true}) {
    // With a log beside the store no immutable open is tried, and the loop ends with the message
    // about the log's index.
    if (immutable && file.log) break;
    const std::string name = immutable ? FileUri(path_) + "?immutable=1" : path_;
    // The URI flag is needed only for the immutable form, whose name carries the query.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
    std::string why = "cannot be opened";
    int code = SQLITE_CANTOPEN;
    int version = -1;
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) == SQLITE_OK) {
      version = ReadSchemaVersion(db_, code, why);
    } else if (db_) {
      code = sqlite3_errcode(db_) & 0xff;
      why = Reason(db_);
    }
    // version is -1 only when opening or reading the version failed; any other value settles the
    // outcome without a second try.
    if (version >= 0) {
      std::vector<SqlStatement> unused;
      schema_version_ = version;
      if (version == kNoStoreTables) {
        error = Failure(kNoRecords);
      } else if (version < 1) {
        // The records' table without a version: the version row is lost.
        error = Failure(kDamaged);
      } else if (!SchemaMigration(kSqlite, version, unused, why)) {
        error = Failure(why);
      } else {
        opened_ = file;
        return true;
      }
      Close();
      return false;
    }
    Close();
    // Only a read-only or cannot-open failure on the first try leads to the immutable retry; any
    // other failure, or one on the immutable try, is final.
    if (immutable || (code != SQLITE_READONLY && code != SQLITE_CANTOPEN)) {
      error = Failure(why);
      return false;
    }
  }
  error = Failure("cannot be read here (its write-ahead log's index cannot be made in its folder)");
  return false;
}

bool SqliteStore::Open(std::string& error) {
  // An open connection is reused; Insert, Oldest, Remove and Count all come here, so a store that
  // failed to open is retried on each call.
  if (db_) return true;
  if (access_ == StoreAccess::kReadOnly) return OpenReadOnly(error);
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
    Close();
    return false;
  }
  // Waits up to kBusyTimeoutMs for another process's lock instead of failing at once.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The write-ahead log lets a records query read while a station writes.
  if (!Exec("PRAGMA journal_mode=WAL", error) || !Migrate(error)) {
    // The path goes in front of the message, and the store is closed so the next Open starts over.
    error = Failure(error);
    Close();
    return false;
  }
  return true;
}

bool SqliteStore::Migrate(std::string& error) {
  // BEGIN IMMEDIATE takes the write lock before the version is read, so two programs opening one
  // file cannot both run the migration.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  auto fail = [&] {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
  };
  if (!Exec(kSchemaVersionTable, error)) return fail();
  Stmt st = Prepare(db_, "SELECT MAX(version) FROM schema_version", error);
  if (!st) return fail();
  if (sqlite3_step(st.get()) != SQLITE_ROW) {
    error = Reason(db_);
    return fail();
  }
  // A new file has an empty version table, which reads as 0 here.
  schema_version_ = sqlite3_column_int(st.get(), 0);
  st.reset();
  // A file without a version that holds the records' table lost its
  // version row: damaged, and no place to create the tables again.
  if (schema_version_ == 0) {
    Stmt table = Prepare(db_, "SELECT 1 FROM sqlite_master WHERE name = 'job_records'", error);
    if (!table) return fail();
    // A new file gives no job_records row; a row, or a failed step, is reported as kDamaged.
    if (sqlite3_step(table.get()) != SQLITE_DONE) {
      error = kDamaged;
      return fail();
    }
  }
  std::vector<SqlStatement> steps;
  if (!SchemaMigration(kSqlite, schema_version_, steps, error)) return fail();
  for (const SqlStatement& step : steps) {
    // Each step runs once with its own values, all inside the migration's transaction.
    if (!RunEach(step.text, {step.values}, error)) return fail();
  }
  // Steps bring the store to kRecordSchemaVersion; with no steps the version read above stands.
  if (!steps.empty()) schema_version_ = kRecordSchemaVersion;
  // A failed COMMIT still rolls back and returns false.
  return Exec("COMMIT", error) || fail();
}

bool SqliteStore::RunEach(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                          std::string& error) {
  // One prepared statement is reset and rebound for each row; an empty rows list runs nothing and
  // succeeds.
  Stmt st = Prepare(db_, sql, error);
  if (!st) return false;
  for (const std::vector<SqlValue>& values : rows) {
    sqlite3_reset(st.get());
    if (!Bind(st.get(), values) || sqlite3_step(st.get()) != SQLITE_DONE) {
      error = Reason(db_);
      return false;
    }
  }
  return true;
}

bool SqliteStore::InTransaction(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                                std::string& error) {
  // Opens on demand, so a write first retries a connection that failed earlier.
  if (!Open(error)) return false;
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  // A failure in any row or in COMMIT rolls the whole batch back, so a batch is written entirely
  // or not at all.
  if (RunEach(sql, rows, error) && Exec("COMMIT", error)) return true;
  std::string ignored;
  Exec("ROLLBACK", ignored);
  return false;
}

bool SqliteStore::Insert(const std::vector<JobRecord>& records, std::string& error) {
  std::vector<std::vector<SqlValue>> rows;
  rows.reserve(records.size());
  for (const JobRecord& r : records) rows.push_back(RecordValues(r));
  // One row of values per record, written by the dialect's insert statement in one transaction.
  return InTransaction(InsertStatement(kSqlite), rows, error);
}

bool SqliteStore::Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) {
  if (!Ready(error)) return false;
  // schema_version_ lets the statement fit a store of an older schema opened read-only.
  const SqlStatement sql = SelectStatement(kSqlite, filter, schema_version_);
  Stmt st = Prepare(db_, sql.text, error);
  if (!st || !Bind(st.get(), sql.values) || !ReadRecords(db_, st.get(), out, error)) {
    // Bind sets no message, so an empty error takes SQLite's reason; records read before a failure
    // stay in out.
    error = Failure(error.empty() ? Reason(db_) : error);
    return false;
  }
  return true;
}

bool SqliteStore::Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) {
  if (!Ready(error)) return false;
  const SqlStatement sql = YieldStatement(kSqlite, filter, schema_version_);
  Stmt st = Prepare(db_, sql.text, error);
  if (!st || !Bind(st.get(), sql.values)) {
    error = Failure(error.empty() ? Reason(db_) : error);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    YieldRow row;
    auto text = [&](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
      return std::string(t ? t : "");
    };
    row.station = text(0);
    row.platform = text(1);
    row.day = text(2);
    row.jobs = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 3));
    row.passed = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 4));
    row.failed = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 5));
    row.no_handset = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 6));
    row.cancelled = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 7));
    // Columns 0 to 7 fill the text and count fields in the order above, and the slot is column 8.
    row.slot = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 8));
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    error = Failure(Reason(db_));
    return false;
  }
  return true;
}

bool SqliteStore::PublishRecipe(const PublishedRecipe& recipe, bool* added, std::string& error) {
  const SqlStatement sql = PublishRecipeStatement(kSqlite, recipe);
  if (!InTransaction(sql.text, {sql.values}, error)) {
    error = Failure(error);
    return false;
  }
  // sqlite3_changes counts the rows of the last insert, so *added is false when the statement
  // added no row.
  if (added != nullptr) *added = sqlite3_changes(db_) > 0;
  return true;
}

bool SqliteStore::Recipes(const std::optional<std::string>& platform, std::vector<PublishedRecipe>& out,
                          std::string& error) {
  if (!Ready(error)) return false;
  // A store of a schema before kRecipesSchemaVersion answers with no recipes and success, leaving
  // out as it is.
  if (schema_version_ < kRecipesSchemaVersion) return true;
  const SqlStatement sql = RecipesStatement(kSqlite, platform);
  Stmt st = Prepare(db_, sql.text, error);
  if (!st || !Bind(st.get(), sql.values)) {
    error = Failure(error.empty() ? Reason(db_) : error);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    std::vector<SqlValue> row;
    // kRecipeColumnCount columns per row, in the order RecipeFromValues reads them.
    for (int i = 0; i < kRecipeColumnCount; ++i) row.push_back(Column(st.get(), i));
    out.push_back(RecipeFromValues(row));
  }
  if (rc != SQLITE_DONE) {
    error = Failure(Reason(db_));
    return false;
  }
  return true;
}

bool SqliteStore::Oldest(std::size_t limit, std::vector<JobRecord>& out, std::string& error) {
  if (!Open(error)) return false;
  // rowid order is the order of insertion, so the spool drains oldest first; a limit of 0 reads
  // nothing, which Deliver takes as an empty spool.
  Stmt st = Prepare(db_, "SELECT " + ColumnList() + " FROM job_records ORDER BY rowid LIMIT ?", error);
  if (!st || !Bind(st.get(), {SqlValue(static_cast<std::int64_t>(limit))})) return false;
  return ReadRecords(db_, st.get(), out, error);
}

bool SqliteStore::Remove(const std::vector<JobRecord>& records, std::string& error) {
  std::vector<std::vector<SqlValue>> rows;
  rows.reserve(records.size());
  for (const JobRecord& r : records) rows.push_back({SqlValue(r.uuid)});
  // A uuid that is not in the spool deletes nothing and is no error.
  return InTransaction("DELETE FROM job_records WHERE uuid = ?", rows, error);
}

long long SqliteStore::Count() {
  std::string error;
  // -1 on any failure, which Start reports as a spool error.
  if (!Open(error)) return -1;
  Stmt st = Prepare(db_, "SELECT COUNT(*) FROM job_records", error);
  if (!st || sqlite3_step(st.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.get(), 0);
}

}  // namespace torvane
