#pragma once
// Job records in an SQLite file: the station's own store, and the spool
// that holds records while the shared store is away.
//
// Opened read-only, a store follows its file: each read first compares the
// file's identity (device, inode, size and modification time, and whether a
// write-ahead log is beside it) with the one it opened, and opens it afresh
// when it changed, so that a file replaced, truncated, overwritten or
// deleted under a long-running reader is read as it is now, or named as
// damaged or gone, never answered from the old file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_schema.h"
#include "records/record_store.h"

struct sqlite3;

namespace torvane {

class SqliteStore : public RecordStore {
 public:
  explicit SqliteStore(std::string path, StoreAccess access = StoreAccess::kReadWrite);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool Open(std::string& error) override;
  void Close() override;
  bool Insert(const std::vector<JobRecord>& records, std::string& error) override;
  bool Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) override;
  bool Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) override;
  bool PublishRecipe(const PublishedRecipe& recipe, bool* added, std::string& error) override;
  bool Recipes(const std::optional<std::string>& platform, std::vector<PublishedRecipe>& out,
               std::string& error) override;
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
  struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool log = false;  // a "-wal" file beside it
    bool operator==(const FileIdentity& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns &&
             log == o.log;
    }
  };

  bool OpenReadOnly(std::string& error);
  // Open, after closing a read-only store whose file changed since.
  bool Ready(std::string& error);
  // The file's identity; false with the reason when there is no file.
  bool Identify(FileIdentity& out, std::string& error) const;
  // `message` of a failed call as said to people: the path, and a damaged
  // file called so.
  std::string Failure(const std::string& message) const;
  bool Exec(const char* sql, std::string& error);
  bool Migrate(std::string& error);
  // Runs `sql` once per row of values, in the caller's transaction.
  bool RunEach(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows, std::string& error);
  // RunEach in a transaction of its own: all rows or none.
  bool InTransaction(const std::string& sql, const std::vector<std::vector<SqlValue>>& rows, std::string& error);

  std::string path_;
  StoreAccess access_;
  FileIdentity opened_;  // read-only: the file as it was opened
  sqlite3* db_ = nullptr;
  int schema_version_ = 0;
};

}  // namespace torvane
