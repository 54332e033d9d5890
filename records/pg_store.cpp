/*
 * PgStore keeps one libpq connection to the shared record store, opened lazily by each operation
 * through Open and closed after failures so the next call reconnects. A connection with write
 * access migrates the schema inside a transaction under an advisory lock; a read-only one marks
 * its transactions read only and only checks the schema version. The schema version found at Open
 * is remembered in schema_version_ and picks which statement forms the record_schema helpers build
 * for the kPostgres dialect. Run binds every value as a text parameter, and the readers turn the
 * text result columns back into records, recipes and yield rows.
 */
#include "records/pg_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "records/record_schema.h"
#include "records/records_url.h"

namespace torvane {

namespace {

// A station whose shared store is unreachable must notice soon and spool;
// libpq would otherwise wait for the system's TCP time-out.
constexpr const char* kConnectTimeoutSeconds = "5";

// The day expression takes started_ms in UTC, so days here match the UTC days the line summary
// uses.
const SqlDialect kPostgres{true, "to_char(to_timestamp(started_ms / 1000.0) AT TIME ZONE 'UTC', 'YYYY-MM-DD')"};

// Two sessions migrating at once (two stations started together) must not
// both create the tables; the lock's key is any number the line agrees on.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7419253)";

// PGresult handles are freed with PQclear when the owning pointer goes away, including on early
// returns.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string ConnError(pg_conn* conn) {
  // libpq returns no connection object only when it could not allocate one, hence the fixed text;
  // its messages end in a newline, trimmed below.
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs `sql` with `values` bound as text; nullptr and `error` set on failure.
Result Run(pg_conn* conn, const std::string& sql, const std::vector<SqlValue>& values, std::string& error) {
  // Integers are rendered to text kept alive in `texts` until PQexecParams returns; a value that
  // is neither integer nor string leaves a null pointer, which libpq sends as SQL NULL.
  std::vector<std::string> texts(values.size());
  std::vector<const char*> params(values.size(), nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      texts[i] = std::to_string(*n);
      params[i] = texts[i].c_str();
    } else if (const auto* s = std::get_if<std::string>(&values[i])) {
      params[i] = s->c_str();
    }
  }
  // Null type, length and format arrays send every parameter as text with types inferred by the
  // server; the final 0 asks for text results.
  Result r(PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr,
                        0));
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = r ? PQresultErrorMessage(r.get()) : ConnError(conn);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return nullptr;
  }
  return r;
}

bool RunPlain(pg_conn* conn, const std::string& sql, std::string& error) {
  return static_cast<bool>(Run(conn, sql, {}, error));
}

}  // namespace

PgStore::PgStore(std::string conninfo, StoreAccess access) : conninfo_(std::move(conninfo)), access_(access) {}

PgStore::~PgStore() { Close(); }

void PgStore::Close() {
  // Clearing the pointer is what makes the next Open reconnect.
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

// The connection text is shown with its password masked, so it can go into messages.
std::string PgStore::Describe() const { return MaskConnectionPassword(conninfo_); }

bool PgStore::Open(std::string& error) {
  // A connection still in good standing is reused; a broken one is finished and replaced.
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
  Close();
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {conninfo_.c_str(), kConnectTimeoutSeconds, "torvane", nullptr};
  // With expand_dbname set to 1, a dbname value that is a connection string or URI is expanded, so
  // conninfo_ can carry host, user and other settings.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // libpq's message names host and port, never the password.
    error = Describe() + ": " + ConnError(conn_);
    Close();
    return false;
  }
  // A read-only session never creates tables; it checks the existing schema. Write access migrates
  // on every fresh connection.
  const bool ready = access_ == StoreAccess::kReadOnly
                         ? RunPlain(conn_, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", error) &&
                               ReadVersion(error)
                         : Migrate(error);
  if (!ready) {
    error = Describe() + ": " + error;
    Close();
    return false;
  }
  return true;
}

bool PgStore::Migrate(std::string& error) {
  // The rollback's own error is ignored so `error` keeps the failure that caused it.
  auto fail = [&] {
    std::string ignored;
    RunPlain(conn_, "ROLLBACK", ignored);
    return false;
  };
  if (!RunPlain(conn_, "BEGIN", error)) return false;
  // The lock is transaction-scoped, so COMMIT or ROLLBACK releases it; a second station blocks
  // here until the first finished migrating.
  if (!RunPlain(conn_, kMigrationLock, error) || !RunPlain(conn_, kSchemaVersionTable, error)) return fail();
  Result r = Run(conn_, "SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, error);
  if (!r) return fail();
  // A store with no version rows reads as 0 through COALESCE.
  schema_version_ = std::atoi(PQgetvalue(r.get(), 0, 0));
  std::vector<SqlStatement> steps;
  if (!SchemaMigration(kPostgres, schema_version_, steps, error)) return fail();
  for (const SqlStatement& step : steps) {
    if (!Run(conn_, step.text, step.values, error)) return fail();
  }
  // After migrating, the version is the one the steps brought the schema to.
  if (!steps.empty()) schema_version_ = kRecordSchemaVersion;
  // A failed COMMIT still rolls back before returning false.
  return RunPlain(conn_, "COMMIT", error) || fail();
}

bool PgStore::ReadVersion(std::string& error) {
  Result tables = Run(conn_,
                      "SELECT to_regclass('schema_version') IS NOT NULL AND to_regclass('job_records') IS NOT NULL",
                      {}, error);
  if (!tables) return false;
  // PostgreSQL returns booleans as the text "t" or "f".
  if (std::string(PQgetvalue(tables.get(), 0, 0)) != "t") {
    error = "not a job record store (it holds no job records)";
    return false;
  }
  Result r = Run(conn_, "SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, error);
  if (!r) return false;
  schema_version_ = std::atoi(PQgetvalue(r.get(), 0, 0));
  if (schema_version_ < 1) {
    error = "not a job record store (it holds no job records)";
    return false;
  }
  std::vector<SqlStatement> unused;
  // The steps are discarded; only whether SchemaMigration accepts the version found counts.
  return SchemaMigration(kPostgres, schema_version_, unused, error);
}

bool PgStore::Insert(const std::vector<JobRecord>& records, std::string& error) {
  if (!Open(error)) return false;
  const std::string sql = InsertStatement(kPostgres);
  bool ok = RunPlain(conn_, "BEGIN", error);
  // All records go in one transaction, so a batch is stored whole or not at all.
  for (std::size_t i = 0; ok && i < records.size(); ++i) ok = static_cast<bool>(Run(conn_, sql, RecordValues(records[i]), error));
  if (ok && RunPlain(conn_, "COMMIT", error)) return true;
  // Whether the server went away or refused, the next batch starts afresh.
  Close();
  return false;
}

bool PgStore::Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) {
  if (!Open(error)) return false;
  const SqlStatement sql = SelectStatement(kPostgres, filter, schema_version_);
  Result r = Run(conn_, sql.text, sql.values, error);
  if (!r) return false;
  const int columns = static_cast<int>(RecordColumns().size());
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    std::vector<SqlValue> values;
    for (int c = 0; c < columns; ++c) {
      // A default-constructed value stands for NULL; other columns pass on as text for
      // RecordFromValues to convert.
      if (PQgetisnull(r.get(), row, c)) {
        values.emplace_back();
      } else {
        values.emplace_back(std::string(PQgetvalue(r.get(), row, c)));
      }
    }
    out.push_back(RecordFromValues(values));
  }
  return true;
}

bool PgStore::PublishRecipe(const PublishedRecipe& recipe, bool* added, std::string& error) {
  if (!Open(error)) return false;
  const SqlStatement sql = PublishRecipeStatement(kPostgres, recipe);
  Result r = Run(conn_, sql.text, sql.values, error);
  if (!r) {
    error = Describe() + ": " + error;
    return false;
  }
  // PQcmdTuples gives the affected row count as text; "0" means the statement added no row.
  if (added != nullptr) *added = std::string(PQcmdTuples(r.get())) != "0";
  return true;
}

bool PgStore::Recipes(const std::optional<std::string>& platform, std::vector<PublishedRecipe>& out,
                      std::string& error) {
  if (!Open(error)) return false;
  // A store whose schema predates recipes answers with no recipes, not an error.
  if (schema_version_ < kRecipesSchemaVersion) return true;
  const SqlStatement sql = RecipesStatement(kPostgres, platform);
  Result r = Run(conn_, sql.text, sql.values, error);
  if (!r) return false;
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    std::vector<SqlValue> values;
    for (int c = 0; c < kRecipeColumnCount; ++c) values.emplace_back(std::string(PQgetvalue(r.get(), row, c)));
    out.push_back(RecipeFromValues(values));
  }
  return true;
}

bool PgStore::Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) {
  if (!Open(error)) return false;
  const SqlStatement sql = YieldStatement(kPostgres, filter, schema_version_);
  Result r = Run(conn_, sql.text, sql.values, error);
  if (!r) return false;
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    YieldRow y;
    // Columns are read by position, so YieldStatement's select list must keep this order: station,
    // platform, day, the five counts, then slot.
    y.station = PQgetvalue(r.get(), row, 0);
    y.platform = PQgetvalue(r.get(), row, 1);
    y.day = PQgetvalue(r.get(), row, 2);
    y.jobs = std::strtoull(PQgetvalue(r.get(), row, 3), nullptr, 10);
    y.passed = std::strtoull(PQgetvalue(r.get(), row, 4), nullptr, 10);
    y.failed = std::strtoull(PQgetvalue(r.get(), row, 5), nullptr, 10);
    y.no_handset = std::strtoull(PQgetvalue(r.get(), row, 6), nullptr, 10);
    y.cancelled = std::strtoull(PQgetvalue(r.get(), row, 7), nullptr, 10);
    y.slot = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(r.get(), row, 8), nullptr, 10));
    out.push_back(std::move(y));
  }
  return true;
}

}  // namespace torvane
