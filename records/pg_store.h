#pragma once
// Job records in a PostgreSQL database that a line of stations shares.

#include <optional>
#include <string>
#include <vector>

#include "records/record_store.h"

struct pg_conn;

namespace torvane {

class PgStore : public RecordStore {
 public:
  // `conninfo`: a "postgresql://" URL or a key=value connection string.
  // Read-only, its session's transactions are read-only: it reads the
  // schema version, never brings it up.
  explicit PgStore(std::string conninfo, StoreAccess access = StoreAccess::kReadWrite);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  bool Open(std::string& error) override;
  void Close() override;
  bool Insert(const std::vector<JobRecord>& records, std::string& error) override;
  bool Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) override;
  bool Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) override;
  bool PublishRecipe(const PublishedRecipe& recipe, bool* added, std::string& error) override;
  bool Recipes(const std::optional<std::string>& platform, std::vector<PublishedRecipe>& out,
               std::string& error) override;
  int SchemaVersion() const override { return schema_version_; }
  std::string Describe() const override;

 private:
  bool Migrate(std::string& error);
  bool ReadVersion(std::string& error);

  std::string conninfo_;
  StoreAccess access_;
  pg_conn* conn_ = nullptr;
  int schema_version_ = 0;
};

}  // namespace torvane
