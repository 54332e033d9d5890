#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/result_code.h"
#include "records/pg_store.h"
#include "records/record_schema.h"
#include "records/sqlite_store.h"
#include "tests/records/records_test_support.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

enum class Kind { kSqlite, kPostgres };

// Every test runs against both stores: they must answer alike.
class RecordStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kPostgres) {
      TORVANE_SKIP_WITHOUT_POSTGRES();
      ASSERT_TRUE(test::ResetTestPostgres());
      store_ = std::make_unique<PgStore>(test::TestPostgres());
    } else {
      store_ = std::make_unique<SqliteStore>(dir_.dir() + "records.db");
    }
    std::string error;
    ASSERT_TRUE(store_->Open(error)) << error;
  }

  std::set<std::string> Uuids(const RecordFilter& filter) {
    std::vector<JobRecord> found;
    std::string error;
    EXPECT_TRUE(store_->Query(filter, found, error)) << error;
    std::set<std::string> uuids;
    for (const JobRecord& r : found) uuids.insert(r.uuid.substr(r.uuid.size() - 2));
    return uuids;
  }

  test::TempDir dir_;
  std::unique_ptr<RecordStore> store_;
};

void ExpectSameRecord(const JobRecord& a, const JobRecord& b) {
  EXPECT_EQ(a.uuid, b.uuid);
  EXPECT_EQ(a.station, b.station);
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(a.com_number, b.com_number);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.platform, b.platform);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.verify, b.verify);
  EXPECT_EQ(a.different_only, b.different_only);
  EXPECT_EQ(a.erase_unused, b.erase_unused);
  EXPECT_EQ(a.power_control, b.power_control);
  EXPECT_EQ(a.verify_after, b.verify_after);
  EXPECT_EQ(a.baud, b.baud);
  EXPECT_EQ(a.image_path, b.image_path);
  EXPECT_EQ(a.image_size, b.image_size);
  EXPECT_EQ(a.image_crc, b.image_crc);
  EXPECT_EQ(a.started_ms, b.started_ms);
  EXPECT_EQ(a.ended_ms, b.ended_ms);
  EXPECT_EQ(a.result_code, b.result_code);
  EXPECT_EQ(a.result_name, b.result_name);
  EXPECT_EQ(a.bytes_sent, b.bytes_sent);
  EXPECT_EQ(a.boot_rom_version, b.boot_rom_version);
  EXPECT_EQ(a.loader_version, b.loader_version);
  EXPECT_EQ(a.have_rom_id, b.have_rom_id);
  EXPECT_EQ(a.rom_id, b.rom_id);
  EXPECT_EQ(a.have_id_register, b.have_id_register);
  EXPECT_EQ(a.id_register, b.id_register);
  EXPECT_EQ(a.flash_chips, b.flash_chips);
  EXPECT_EQ(a.nvm_reset, b.nvm_reset);
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_EQ(a.cause, b.cause);
}

TEST_P(RecordStoreTest, RecordsComeBackFieldForFieldAndARepeatedUuidIsStoredOnce) {
  const std::vector<JobRecord> records = {test::SampleRecord(1), test::SampleRecord(2, "st", 24)};
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  // A batch sent again after a lost reply, with one new record in it, whose
  // maker did not say whether it read the flash back.
  JobRecord unknown = test::SampleRecord(3);
  unknown.verify_after.reset();
  ASSERT_TRUE(store_->Insert({records[1], unknown}, error)) << error;
  std::vector<JobRecord> found;
  ASSERT_TRUE(store_->Query({}, found, error)) << error;
  ASSERT_EQ(found.size(), 3u);
  // Newest first.
  ExpectSameRecord(found[0], unknown);
  ExpectSameRecord(found[1], records[1]);  // no ID register: NULL in the store; not read back
  ExpectSameRecord(found[2], records[0]);
  EXPECT_EQ(store_->SchemaVersion(), kRecordSchemaVersion);
}

TEST_P(RecordStoreTest, FiltersSelectByTimeStationSlotPlatformAndResult) {
  constexpr std::int64_t t0 = 1700000000000;
  std::vector<JobRecord> records = {
      test::SampleRecord(10, "st-1", 0, "Tessel", t0),  test::SampleRecord(11, "st-1", 23, "Tessel", t0),
      test::SampleRecord(12, "st-2", 0, "Marl", t0),    test::SampleRecord(13, "st-2", 3, "Tessel", t0 + 86400000),
      test::SampleRecord(14, "st-1", 0, "Marl", t0 + 86400000)};
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  struct Case {
    const char* name;
    std::function<void(RecordFilter&)> set;
    std::set<std::string> expected;
  } cases[] = {
      {"all", [](RecordFilter&) {}, {"10", "11", "12", "13", "14"}},
      {"from", [](RecordFilter& f) { f.from_ms = t0 + 86400000; }, {"13", "14"}},
      {"to is exclusive", [](RecordFilter& f) { f.to_ms = t0 + 12000; }, {"10", "11"}},
      {"station", [](RecordFilter& f) { f.station = "st-2"; }, {"12", "13"}},
      {"slot", [](RecordFilter& f) { f.slot = 4; }, {"11"}},  // 11 % 8 + 1
      {"platform", [](RecordFilter& f) { f.platform = "Marl"; }, {"12", "14"}},
      {"pass", [](RecordFilter& f) { f.result = "pass"; }, {"10", "12", "14"}},
      {"fail", [](RecordFilter& f) { f.result = "fail"; }, {"11", "13"}},
      {"code", [](RecordFilter& f) { f.result = "23"; }, {"11"}},
      {"name", [](RecordFilter& f) { f.result = ResultCodeSymbol(3); }, {"13"}},
      {"combined", [](RecordFilter& f) { f.station = "st-1"; f.result = "pass"; }, {"10", "14"}},
      {"limit takes the newest", [](RecordFilter& f) { f.limit = 2; }, {"13", "14"}},
      {"no match", [](RecordFilter& f) { f.station = "x' OR '1'='1"; }, {}},
  };
  for (const Case& c : cases) {
    RecordFilter filter;
    c.set(filter);
    EXPECT_EQ(Uuids(filter), c.expected) << c.name;
  }
}

TEST_P(RecordStoreTest, YieldCountsJobsAndPassesPerStationPlatformAndUtcDay) {
  constexpr std::int64_t day1 = 1700006400000;  // 2023-11-15 00:00:00 UTC
  std::vector<JobRecord> records = {
      test::SampleRecord(20, "st-1", 0, "Tessel", day1),
      test::SampleRecord(21, "st-1", 23, "Tessel", day1),
      test::SampleRecord(22, "st-1", 0, "Tessel", day1 + 86400000 - 30000),  // 23:59:52, still day 1
      test::SampleRecord(23, "st-1", 0, "Tessel", day1 + 86400000),
      test::SampleRecord(24, "st-2", 0, "Tessel", day1),
      // Neither met a handset that could pass or fail: counted apart.
      test::SampleRecord(25, "st-1", 6, "Tessel", day1),
      test::SampleRecord(26, "st-1", 3, "Tessel", day1),
  };
  records[5].outcome = JobOutcome::kNoHandset;
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  std::vector<YieldRow> rows;
  ASSERT_TRUE(store_->Yield({}, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  auto row = [](const YieldRow& r) {
    return r.day + " " + r.station + " " + r.platform + " " + std::to_string(r.passed) + "/" +
           std::to_string(r.passed + r.failed) + " of " + std::to_string(r.jobs) + ", " +
           std::to_string(r.no_handset) + " without a handset, " + std::to_string(r.cancelled) + " cancelled";
  };
  EXPECT_EQ(row(rows[0]), "2023-11-15 st-1 Tessel 2/3 of 5, 1 without a handset, 1 cancelled");
  EXPECT_EQ(row(rows[1]), "2023-11-15 st-2 Tessel 1/1 of 1, 0 without a handset, 0 cancelled");
  EXPECT_EQ(row(rows[2]), "2023-11-16 st-1 Tessel 1/1 of 1, 0 without a handset, 0 cancelled");
  rows.clear();
  RecordFilter one_station;
  one_station.station = "st-2";
  ASSERT_TRUE(store_->Yield(one_station, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
}

TEST_P(RecordStoreTest, ReopeningKeepsTheRecordsAndTheSchemaVersion) {
  std::string error;
  ASSERT_TRUE(store_->Insert({test::SampleRecord(30)}, error)) << error;
  store_->Close();
  ASSERT_TRUE(store_->Open(error)) << error;
  EXPECT_EQ(store_->SchemaVersion(), kRecordSchemaVersion);
  EXPECT_EQ(Uuids({}), (std::set<std::string>{"30"}));
}

// Runs `statements` on the test's store as an older program would have,
// past the store class.
bool RunAsAnOlderProgram(Kind kind, const std::string& sqlite_path, const std::vector<std::string>& statements,
                         std::string& error) {
  if (kind == Kind::kSqlite) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(sqlite_path.c_str(), &db) == SQLITE_OK;
    for (std::size_t i = 0; ok && i < statements.size(); ++i) {
      ok = sqlite3_exec(db, statements[i].c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      if (!ok) error = statements[i] + ": " + sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return ok;
  }
  PGconn* conn = PQconnectdb(test::TestPostgres().c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) error = PQerrorMessage(conn);
  for (std::size_t i = 0; ok && i < statements.size(); ++i) {
    PGresult* r = PQexec(conn, statements[i].c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) error = statements[i] + ": " + PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  return ok;
}

// A store of the schema before the read-back was kept. Its jobs did read
// back unless the operator turned it off, but nothing says which: the
// migration must not make it up, and must not touch the rest of the row.
TEST_P(RecordStoreTest, AStoreOfTheSecondSchemaLeavesItsJobsReadBackUnknown) {
  store_->Close();
  const std::string path = dir_.dir() + "records.db";
  if (GetParam() == Kind::kPostgres) {
    ASSERT_TRUE(test::ResetTestPostgres());
  } else {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
  std::vector<std::string> old = {kSchemaVersionTable};
  for (const SchemaStep& step : RecordSchemaSteps()) {
    if (step.to <= 2) old.insert(old.end(), step.statements.begin(), step.statements.end());
  }
  old.push_back("INSERT INTO schema_version (version) VALUES (2)");
  old.push_back(
      "INSERT INTO job_records (uuid, station, slot, com_number, device, platform, model, verify, different_only,"
      " erase_unused, power_control, baud, image_path, image_size, image_crc, started_ms, ended_ms, result_code,"
      " result_name, bytes_sent, boot_rom_version, loader_version, flash_chips, nvm_reset, outcome, phase, cause)"
      " VALUES ('old', 'st-0', 2, 6, '/dev/ttyUSB1', 'Tessel', 'M1', 0, 0, 0, 0, 921600, 'fw.s3', 4096, 1234,"
      " 1600000000000, 1600000045000, 0, 'SUCCESS', 4096, 'V2.1', 'V3.5', '', 'not run', 'passed', '', '')");
  std::string error;
  ASSERT_TRUE(RunAsAnOlderProgram(GetParam(), path, old, error)) << error;

  ASSERT_TRUE(store_->Open(error)) << error;
  EXPECT_EQ(store_->SchemaVersion(), kRecordSchemaVersion);
  const JobRecord on = test::SampleRecord(41), off = test::SampleRecord(42);
  ASSERT_TRUE(store_->Insert({on, off}, error)) << error;
  // Opened again, the store is migrated no further.
  store_->Close();
  ASSERT_TRUE(store_->Open(error)) << error;
  std::vector<JobRecord> found;
  ASSERT_TRUE(store_->Query({}, found, error)) << error;
  std::map<std::string, std::optional<bool>> read_back;
  for (const JobRecord& r : found) read_back[r.uuid] = r.verify_after;
  EXPECT_EQ(read_back, (std::map<std::string, std::optional<bool>>{
                           {"old", std::nullopt}, {on.uuid, true}, {off.uuid, false}}));
  ASSERT_EQ(found.back().uuid, "old");
  EXPECT_EQ(found.back().outcome, JobOutcome::kPassed);
  EXPECT_EQ(found.back().image_crc, 1234u);
  EXPECT_EQ(found.back().station, "st-0");
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordStoreTest, ::testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const auto& info) { return info.param == Kind::kSqlite ? "Sqlite" : "Postgres"; });

TEST(SqliteStoreTest, FileFromANewerProgramIsRefusedAndLeftAlone) {
  test::TempDir dir;
  const std::string path = dir.dir() + "records.db";
  {
    SqliteStore store(path);
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  SqliteStore store(path);
  std::string error;
  EXPECT_FALSE(store.Open(error));
  EXPECT_NE(error.find("schema version 99 is newer"), std::string::npos) << error;
}

TEST(SqliteStoreTest, FileFromTheFirstSchemaIsMigratedInPlace) {
  // A file as version 1 left it, written by hand: the migration must take it
  // as it is, and add nothing twice.
  test::TempDir dir;
  const std::string path = dir.dir() + "records.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kSchemaVersionTable, nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* sql : RecordSchemaSteps().front().statements) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  // Jobs of version 1: the outcome class comes from their result and
  // whether the boot ROM answered (it then gave its version).
  for (const char* job : {"('a',0,'V2.1')", "('b',24,'V2.1')", "('c',6,'')", "('d',3,'V2.1')"}) {
    const std::string sql = std::string("INSERT INTO job_records (uuid, result_code, boot_rom_version, station, slot,"
                                        " com_number, device, platform, model, verify, different_only, erase_unused,"
                                        " power_control, baud, image_path, image_size, image_crc, started_ms,"
                                        " ended_ms, result_name, bytes_sent, loader_version, flash_chips, nvm_reset)"
                                        " SELECT v.*, 's', 1, 5, 'd', 'p', 'm', 0, 0, 0, 0, 0, 'i', 0, 0, 0, 0, '', 0,"
                                        " '', '', 'not run' FROM (VALUES ") + job + ") AS v";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  SqliteStore store(path);
  std::string error;
  ASSERT_TRUE(store.Open(error)) << error;
  EXPECT_EQ(store.SchemaVersion(), kRecordSchemaVersion);
  std::vector<JobRecord> found;
  ASSERT_TRUE(store.Query({}, found, error)) << error;
  std::map<std::string, std::string> outcomes;
  for (const JobRecord& r : found) {
    outcomes[r.uuid] = JobOutcomeName(r.outcome);
    EXPECT_FALSE(r.verify_after.has_value()) << r.uuid;
  }
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {"a", "passed"}, {"b", "failed"}, {"c", "no handset"}, {"d", "cancelled"}}));
  ASSERT_TRUE(store.Insert({test::SampleRecord(1)}, error)) << error;
  EXPECT_EQ(store.Count(), 5);
}

}  // namespace
}  // namespace torvane
