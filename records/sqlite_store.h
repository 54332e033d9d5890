#pragma once
// Job records in an SQLite file: the station's own store, and the spool
// that holds records while the shared store is away.

#include <cstddef>
#include <string>
#include <vector>

#include "records/record_schema.h"
#include "records/record_store.h"

struct sqlite3;

namespace torvane {

class SqliteStore : public RecordStore {
 public:
  explicit SqliteStore(std::string path);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool Open(std::string& error) override;
  void Close() override;
  bool Insert(const std::vector<JobRecord>& records, std::string& error) override;
  bool Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) override;
  bool Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) override;
  int SchemaVersion() const override { return schema_version_; }
  std::string Describe() const override { return path_; }

  // For the spool: the `limit` oldest records in the order they came, and
  // their removal once the shared store has them.
  bool Oldest(std::size_t limit, std::vector<JobRecord>& out, std::string& error);
  bool Remove(const std::vector<JobRecord>& records, std::string& error);
  // Records held; -1 on failure.
  long long Count();

  const std::string& path() const { return path_; }

 private:
  bool Exec(const char* sql, std::string& error);
  bool Migrate(std::string& error);
  // Runs `sql` once per row of values, in the caller's transaction.
  bool RunEach(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows, std::string& error);
  // RunEach in a transaction of its own: all rows or none.
  bool InTransaction(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows, std::string& error);

  std::string path_;
  sqlite3* db_ = nullptr;
  int schema_version_ = 0;
};

}  // namespace torvane
