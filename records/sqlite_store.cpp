#include "records/sqlite_store.h"

#include <sqlite3.h>

#include <memory>
#include <utility>

#include "records/record_schema.h"

namespace torvane {

namespace {

// Another process (a records query, a second station program on the same
// file) may hold the write lock for a moment.
constexpr int kBusyTimeoutMs = 5000;

const SqlDialect kSqlite{false, "strftime('%Y-%m-%d', started_ms / 1000, 'unixepoch')"};

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return nullptr;
  }
  return Stmt(raw);
}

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
  const int columns = static_cast<int>(RecordColumns().size());
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<SqlValue> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(Column(st, i));
    out.push_back(RecordFromValues(row));
  }
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

}  // namespace

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {}

SqliteStore::~SqliteStore() { Close(); }

void SqliteStore::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool SqliteStore::Open(std::string& error) {
  if (db_) return true;
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
    Close();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The write-ahead log lets a records query read while a station writes.
  if (!Exec("PRAGMA journal_mode=WAL", error) || !Migrate(error)) {
    error = path_ + ": " + error;
    Close();
    return false;
  }
  return true;
}

bool SqliteStore::Migrate(std::string& error) {
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  auto fail = [&] {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
  };
  if (!Exec(kSchemaVersionTable, error)) return fail();
  Stmt st = Prepare(db_, "SELECT MAX(version) FROM schema_version", error);
  if (!st) return fail();
  schema_version_ = sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int(st.get(), 0) : 0;
  st.reset();
  std::vector<SqlStatement> steps;
  if (!SchemaMigration(kSqlite, schema_version_, steps, error)) return fail();
  for (const SqlStatement& step : steps) {
    if (!RunEach(step.text, {step.values}, error)) return fail();
  }
  if (!steps.empty()) schema_version_ = kRecordSchemaVersion;
  return Exec("COMMIT", error) || fail();
}

bool SqliteStore::RunEach(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                          std::string& error) {
  Stmt st = Prepare(db_, sql, error);
  if (!st) return false;
  for (const std::vector<SqlValue>& values : rows) {
    sqlite3_reset(st.get());
    if (!Bind(st.get(), values) || sqlite3_step(st.get()) != SQLITE_DONE) {
      error = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

bool SqliteStore::InTransaction(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows,
                                std::string& error) {
  if (!Open(error)) return false;
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  if (RunEach(sql, rows, error) && Exec("COMMIT", error)) return true;
  std::string ignored;
  Exec("ROLLBACK", ignored);
  return false;
}

bool SqliteStore::Insert(const std::vector<JobRecord>& records, std::string& error) {
  std::vector<std::vector<SqlValue>> rows;
  rows.reserve(records.size());
  for (const JobRecord& r : records) rows.push_back(RecordValues(r));
  return InTransaction(InsertStatement(kSqlite), rows, error);
}

bool SqliteStore::Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) {
  if (!Open(error)) return false;
  const SqlStatement sql = SelectStatement(kSqlite, filter);
  Stmt st = Prepare(db_, sql.text, error);
  if (!st || !Bind(st.get(), sql.values)) return false;
  return ReadRecords(db_, st.get(), out, error);
}

bool SqliteStore::Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) {
  if (!Open(error)) return false;
  const SqlStatement sql = YieldStatement(kSqlite, filter);
  Stmt st = Prepare(db_, sql.text, error);
  if (!st || !Bind(st.get(), sql.values)) return false;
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
    row.slot = static_cast<std::uint32_t>(sqlite3_column_int64(st.get(), 8));
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteStore::Oldest(std::size_t limit, std::vector<JobRecord>& out, std::string& error) {
  if (!Open(error)) return false;
  Stmt st = Prepare(db_, "SELECT " + ColumnList() + " FROM job_records ORDER BY rowid LIMIT ?", error);
  if (!st || !Bind(st.get(), {SqlValue(static_cast<std::int64_t>(limit))})) return false;
  return ReadRecords(db_, st.get(), out, error);
}

bool SqliteStore::Remove(const std::vector<JobRecord>& records, std::string& error) {
  std::vector<std::vector<SqlValue>> rows;
  rows.reserve(records.size());
  for (const JobRecord& r : records) rows.push_back({SqlValue(r.uuid)});
  return InTransaction("DELETE FROM job_records WHERE uuid = ?", rows, error);
}

long long SqliteStore::Count() {
  std::string error;
  if (!Open(error)) return -1;
  Stmt st = Prepare(db_, "SELECT COUNT(*) FROM job_records", error);
  if (!st || sqlite3_step(st.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.get(), 0);
}

}  // namespace torvane
