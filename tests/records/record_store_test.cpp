/*
 * Tests the job record stores so that SQLite and PostgreSQL answer alike, followed by cases that
 * apply only to SQLite. The parameterised fixture runs every `TEST_P` against both stores; tests
 * compare records field by field, filter and yield results, and published recipes. Older schemas
 * are built by running the schema steps directly; the tests then check that a read-only open reads
 * them as they stand and a read-write open migrates them to `kRecordSchemaVersion`. The SQLite
 * tests check the message for files that are not stores, show that a reader writes nothing even
 * where it may not write, and show that a long-lived reader follows its file. Sample uuids end in
 * their two-digit number, and each sample starts n seconds after its base time.
 */
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
#include "tests/records/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Kind = test::StoreKind;

// Every test runs against both stores: they must answer alike.
class RecordStoreTest : public test::BothStoresTest {
 protected:
  // Runs the filter and keeps only the last two characters of each uuid, so expected sets read as
  // {"10", "11"}. A failed query is reported and gives an empty set.
  std::set<std::string> Uuids(const RecordFilter& filter) {
    std::vector<JobRecord> found;
    std::string error;
    EXPECT_TRUE(store_->Query(filter, found, error)) << error;
    std::set<std::string> uuids;
    for (const JobRecord& r : found) uuids.insert(r.uuid.substr(r.uuid.size() - 2));
    return uuids;
  }
};

// Compares every field separately rather than the whole record, so a failure names the exact field
// that did not survive the store.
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
  EXPECT_EQ(a.image_sha256, b.image_sha256);
  EXPECT_EQ(a.recipe_name, b.recipe_name);
  EXPECT_EQ(a.recipe_version, b.recipe_version);
  EXPECT_EQ(a.recipe_digest, b.recipe_digest);
}

// The second insert repeats records[1] and adds one new record.
TEST_P(RecordStoreTest, RecordsComeBackFieldForFieldAndARepeatedUuidIsStoredOnce) {
  const std::vector<JobRecord> records = {test::SampleRecord(1), test::SampleRecord(2, "st", 24)};
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  // A batch sent again after a lost reply, with one new record in it, whose
  // maker did not say whether it read the flash back.
  JobRecord unknown = test::SampleRecord(3);
  // A record whose read-back flag was never set must come back empty, not false.
  unknown.verify_after.reset();
  ASSERT_TRUE(store_->Insert({records[1], unknown}, error)) << error;
  std::vector<JobRecord> found;
  ASSERT_TRUE(store_->Query({}, found, error)) << error;
  // Three rows, not four: the repeated uuid is passed over without failing the batch, and the new
  // record in that batch is still stored.
  ASSERT_EQ(found.size(), 3u);
  // Newest first.
  ExpectSameRecord(found[0], unknown);
  ExpectSameRecord(found[1], records[1]);  // no ID register: NULL in the store; not read back
  ExpectSameRecord(found[2], records[0]);
  // A store newly created by the fixture is at the current schema version.
  EXPECT_EQ(store_->SchemaVersion(), kRecordSchemaVersion);
}

TEST_P(RecordStoreTest, FiltersSelectByTimeStationSlotPlatformAndResult) {
  // Sample n starts n seconds after its base time, so at t0 sample 12 starts at t0 + 12000. The
  // fourth argument is the result code; 0 passes.
  constexpr std::int64_t t0 = 1700000000000;
  std::vector<JobRecord> records = {
      test::SampleRecord(10, "st-1", 0, "Tessel", t0),  test::SampleRecord(11, "st-1", 23, "Tessel", t0),
      test::SampleRecord(12, "st-2", 0, "Marl", t0),    test::SampleRecord(13, "st-2", 3, "Tessel", t0 + 86400000),
      test::SampleRecord(14, "st-1", 0, "Marl", t0 + 86400000)};
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  // "to is exclusive" keeps 10 and 11 but drops 12, which starts exactly at the bound. "fail"
  // takes code 23 and code 3 alike. "limit" keeps the two newest, 13 and 14, a day later. "no
  // match" must be compared as a plain station value, so it matches no row instead of every row.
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
    // Each case starts from a default filter, which selects every record.
    c.set(filter);
    EXPECT_EQ(Uuids(filter), c.expected) << c.name;
  }
}

// What was flashed, by its bytes, and under which recipe: kept as given,
// and the jobs of one image or one recipe's version found by them.
TEST_P(RecordStoreTest, ImageDigestAndRecipeComeBackAndSelectJobs) {
  // Three distinct 64-character values, the length of a hex SHA-256 digest.
  const std::string image_a(64, 'a'), image_b(64, 'b'), recipe_digest(64, 'c');
  std::vector<JobRecord> records;
  for (int i = 0; i < 4; ++i) {
    JobRecord r = test::SampleRecord(50 + i);
    // Samples 50–52 share image_a and 53 has image_b. Sample 50 has no recipe, 51 has version 2,
    // and 52 and 53 have version 3.
    r.image_sha256 = i < 3 ? image_a : image_b;
    if (i > 0) {
      r.recipe_name = "M1 main";
      r.recipe_version = i < 2 ? 2 : 3;
      r.recipe_digest = recipe_digest;
    }
    records.push_back(r);
  }
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  std::vector<JobRecord> found;
  ASSERT_TRUE(store_->Query({}, found, error)) << error;
  ASSERT_EQ(found.size(), 4u);
  // Query returns newest first, so the list is compared against the records in reverse.
  for (std::size_t i = 0; i < 4; ++i) ExpectSameRecord(found[i], records[3 - i]);  // newest first
  EXPECT_FALSE(found[3].recipe_version.has_value()) << "no recipe in force";

  // "version" needs the name as well as the number. "no recipe is no name" shows that an empty
  // recipe_name selects only jobs without a recipe (sample 50) rather than disabling the filter.
  struct Case {
    const char* name;
    std::function<void(RecordFilter&)> set;
    std::set<std::string> expected;
  } cases[] = {
      {"image", [&](RecordFilter& f) { f.image_sha256 = image_a; }, {"50", "51", "52"}},
      {"recipe", [](RecordFilter& f) { f.recipe_name = "M1 main"; }, {"51", "52", "53"}},
      {"version", [](RecordFilter& f) { f.recipe_name = "M1 main"; f.recipe_version = 3; }, {"52", "53"}},
      {"digest and image", [&](RecordFilter& f) { f.recipe_digest = recipe_digest; f.image_sha256 = image_b; }, {"53"}},
      {"no recipe is no name", [](RecordFilter& f) { f.recipe_name = ""; }, {"50"}},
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
  // records[5] is sample 25, set directly to no handset. Sample 26, with code 3, is counted as
  // cancelled.
  records[5].outcome = JobOutcome::kNoHandset;
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  std::vector<YieldRow> rows;
  ASSERT_TRUE(store_->Yield({}, rows, error)) << error;
  // The three groups are (15 Nov, st-1), (15 Nov, st-2) and (16 Nov, st-1). Sample 22 starts at
  // 23:59:30 plus 22 s, so it still falls on the first day, while sample 23 starts 23 s into the
  // next day.
  ASSERT_EQ(rows.size(), 3u);
  auto row = [](const YieldRow& r) {
    return r.day + " " + r.station + " " + r.platform + " " + std::to_string(r.passed) + "/" +
           std::to_string(r.passed + r.failed) + " of " + std::to_string(r.jobs) + ", " +
           std::to_string(r.no_handset) + " without a handset, " + std::to_string(r.cancelled) + " cancelled";
  };
  // The first row holds samples 20, 21, 22, 25 and 26. That is 5 jobs: passed 20 and 22, failed
  // 21, plus one no-handset and one cancelled. The ratio 2/3 divides passes by passes plus fails
  // only.
  EXPECT_EQ(row(rows[0]), "2023-11-15 st-1 Tessel 2/3 of 5, 1 without a handset, 1 cancelled");
  EXPECT_EQ(row(rows[1]), "2023-11-15 st-2 Tessel 1/1 of 1, 0 without a handset, 0 cancelled");
  EXPECT_EQ(row(rows[2]), "2023-11-16 st-1 Tessel 1/1 of 1, 0 without a handset, 0 cancelled");
  rows.clear();
  RecordFilter one_station;
  one_station.station = "st-2";
  // Yield takes the same filter as Query; station st-2 leaves its single day.
  ASSERT_TRUE(store_->Yield(one_station, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
}

TEST_P(RecordStoreTest, ReopeningKeepsTheRecordsAndTheSchemaVersion) {
  std::string error;
  ASSERT_TRUE(store_->Insert({test::SampleRecord(30)}, error)) << error;
  // Closing and reopening the same object must find the existing records and neither recreate nor
  // bump the schema.
  store_->Close();
  ASSERT_TRUE(store_->Open(error)) << error;
  EXPECT_EQ(store_->SchemaVersion(), kRecordSchemaVersion);
  EXPECT_EQ(Uuids({}), (std::set<std::string>{"30"}));
}

// Runs `statements` on the test's store as an older program would have,
// past the store class.
bool RunAsAnOlderProgram(Kind kind, const std::string& sqlite_path, const std::vector<std::string>& statements,
                         std::string& error) {
  // For SQLite the file is opened directly. Statements run in order, and the first failure stops
  // the run and keeps its text with the library's message.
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
  // For PostgreSQL `sqlite_path` is unused and the test database is used instead. Only
  // PGRES_COMMAND_OK counts as success, so a statement returning rows would count as a failure.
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
  // The fixture's store is closed and emptied first. For SQLite the -wal and -shm files go too, so
  // no leftover log is read along with the rebuilt file.
  store_->Close();
  const std::string path = dir_.dir() + "records.db";
  if (GetParam() == Kind::kPostgres) {
    ASSERT_TRUE(test::ResetTestPostgres());
  } else {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
  // Version 2 is rebuilt from the version table plus every schema step that targets version 2 or
  // lower; the version row is then set to 2 by hand.
  std::vector<std::string> old = {kSchemaVersionTable};
  for (const SchemaStep& step : RecordSchemaSteps()) {
    if (step.to <= 2) old.insert(old.end(), step.statements.begin(), step.statements.end());
  }
  old.push_back("INSERT INTO schema_version (version) VALUES (2)");
  // The row names only columns that exist at version 2: there is no verify_after, image digest or
  // recipe.
  old.push_back(
      "INSERT INTO job_records (uuid, station, slot, com_number, device, platform, model, verify, different_only,"
      " erase_unused, power_control, baud, image_path, image_size, image_crc, started_ms, ended_ms, result_code,"
      " result_name, bytes_sent, boot_rom_version, loader_version, flash_chips, nvm_reset, outcome, phase, cause)"
      " VALUES ('old', 'st-0', 2, 6, '/dev/ttyUSB1', 'Tessel', 'M1', 0, 0, 0, 0, 921600, 'fw.s3', 4096, 1234,"
      " 1600000000000, 1600000045000, 0, 'SUCCESS', 4096, 'V2.1', 'V3.5', '', 'not run', 'passed', '', '')");
  std::string error;
  ASSERT_TRUE(RunAsAnOlderProgram(GetParam(), path, old, error)) << error;

  // A reader takes it as it is: version 2, read-back unknown, nothing migrated.
  {
    // The reader is created read-only, and `Query` is called on it without calling `Open` first.
    std::unique_ptr<RecordStore> reader;
    if (GetParam() == Kind::kPostgres) {
      reader = std::make_unique<PgStore>(test::TestPostgres(), StoreAccess::kReadOnly);
    } else {
      reader = std::make_unique<SqliteStore>(path, StoreAccess::kReadOnly);
    }
    std::vector<JobRecord> found;
    ASSERT_TRUE(reader->Query({}, found, error)) << error;
    EXPECT_EQ(reader->SchemaVersion(), 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, "old");
    EXPECT_FALSE(found[0].verify_after.has_value());
    // Insert must fail on a read-only store.
    EXPECT_FALSE(reader->Insert({test::SampleRecord(43)}, error)) << "a reader wrote";
    // Nor any published recipe: that table came later.
    std::vector<PublishedRecipe> recipes;
    // Recipes succeeds with an empty list at version 2, and the reader still leaves the store at
    // version 2.
    EXPECT_TRUE(reader->Recipes(std::nullopt, recipes, error)) << error;
    EXPECT_TRUE(recipes.empty());
    EXPECT_EQ(reader->SchemaVersion(), 2);
  }

  // A read-write open migrates the version 2 store to the current version.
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
  // The old row stays unknown, while the two new rows keep their true and false.
  EXPECT_EQ(read_back, (std::map<std::string, std::optional<bool>>{
                           {"old", std::nullopt}, {on.uuid, true}, {off.uuid, false}}));
  // The old row started earliest (1600000000000), so it comes last. Its other fields must survive
  // the migration unchanged.
  ASSERT_EQ(found.back().uuid, "old");
  EXPECT_EQ(found.back().outcome, JobOutcome::kPassed);
  EXPECT_EQ(found.back().image_crc, 1234u);
  EXPECT_EQ(found.back().station, "st-0");
  // Nor does it make up an image digest or a recipe for the old job.
  EXPECT_EQ(found.back().image_sha256, "");
  EXPECT_EQ(found.back().recipe_name, "");
  EXPECT_FALSE(found.back().recipe_version.has_value());
}

// A published recipe comes back byte for byte (its signature checks those
// bytes), newest version first within its platform, and once.
TEST_P(RecordStoreTest, PublishedRecipesComeBackByteForByteNewestFirstAndOnce) {
  auto recipe = [](const std::string& platform, std::int64_t version, const std::string& name) {
    PublishedRecipe r;
    r.platform = platform;
    r.version = version;
    r.name = name;
    r.recipe = "{\n  \"name\": \"" + name + "\",\r\n  \"version\": " + std::to_string(version) + "\n}\n";
    r.signature = "{\"key_id\": \"0011223344556677\", \"signature\": \"" + platform + "\"}\n";
    r.digest = std::string(63, 'a') + static_cast<char>('0' + version) + platform;
    r.published_ms = 1700000000000 + version;
    return r;
  };
  const PublishedRecipe a2 = recipe("Tessel_M1", 2, "M1 main"), a3 = recipe("Tessel_M1", 3, "M1 m\xC3\xA4in");
  const PublishedRecipe b1 = recipe("Tessel_M2", 1, "M2");
  std::string error;
  for (const PublishedRecipe& r : {a2, a3, b1}) {
    bool added = false;
    ASSERT_TRUE(store_->PublishRecipe(r, &added, error)) << error;
    EXPECT_TRUE(added);
  }
  bool added = true;
  ASSERT_TRUE(store_->PublishRecipe(a3, &added, error)) << error;
  EXPECT_FALSE(added) << "the same recipe was stored twice";
  // Another recipe under a version its platform has already is not stored.
  PublishedRecipe clash = recipe("Tessel_M1", 3, "M1 other");
  clash.digest = std::string(64, 'f');
  EXPECT_FALSE(store_->PublishRecipe(clash, &added, error));

  // A reader sees them as the writer left them.
  std::unique_ptr<RecordStore> reader;
  if (GetParam() == Kind::kPostgres) {
    reader = std::make_unique<PgStore>(test::TestPostgres(), StoreAccess::kReadOnly);
  } else {
    reader = std::make_unique<SqliteStore>(dir_.dir() + "records.db", StoreAccess::kReadOnly);
  }
  ASSERT_TRUE(reader->Open(error)) << error;
  std::vector<PublishedRecipe> all, m1;
  ASSERT_TRUE(reader->Recipes(std::nullopt, all, error)) << error;
  ASSERT_TRUE(reader->Recipes(std::string("Tessel_M1"), m1, error)) << error;
  ASSERT_EQ(all.size(), 3u);
  const std::vector<const PublishedRecipe*> expected = {&a3, &a2, &b1};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].digest, expected[i]->digest);
    EXPECT_EQ(all[i].platform, expected[i]->platform);
    EXPECT_EQ(all[i].name, expected[i]->name);
    EXPECT_EQ(all[i].version, expected[i]->version);
    EXPECT_EQ(all[i].recipe, expected[i]->recipe);
    EXPECT_EQ(all[i].signature, expected[i]->signature);
    EXPECT_EQ(all[i].published_ms, expected[i]->published_ms);
  }
  ASSERT_EQ(m1.size(), 2u);
  EXPECT_EQ(m1[0].version, 3);
  EXPECT_EQ(m1[1].version, 2);
}

TORVANE_ON_BOTH_STORES(RecordStoreTest);

// Only SQLite is covered here; the file is created at the current version by opening it once.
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
  // The version is raised past anything this program knows by writing to the file directly.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  SqliteStore store(path);
  std::string error;
  // Open must fail, and the message must name the version it found.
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
  // A version 1 file is the version table, the first schema step's statements and a version row of
  // 1.
  ASSERT_EQ(sqlite3_exec(db, kSchemaVersionTable, nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* sql : RecordSchemaSteps().front().statements) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  // Jobs of version 1: the outcome class comes from their result and
  // whether the boot ROM answered (it then gave its version).
  for (const char* job : {"('a',0,'V2.1')", "('b',24,'V2.1')", "('c',6,'')", "('d',3,'V2.1')"}) {
    // Through v.*, each VALUES row supplies the uuid, result_code and boot_rom_version; every
    // other column is a constant. All four jobs therefore share station 's', platform 'p' and
    // start time 0.
    const std::string sql = std::string("INSERT INTO job_records (uuid, result_code, boot_rom_version, station, slot,"
                                        " com_number, device, platform, model, verify, different_only, erase_unused,"
                                        " power_control, baud, image_path, image_size, image_crc, started_ms,"
                                        " ended_ms, result_name, bytes_sent, loader_version, flash_chips, nvm_reset)"
                                        " SELECT v.*, 's', 1, 5, 'd', 'p', 'm', 0, 0, 0, 0, 0, 'i', 0, 0, 0, 0, '', 0,"
                                        " '', '', 'not run' FROM (VALUES ") + job + ") AS v";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  const std::map<std::string, std::string> expected = {
      {"a", "passed"}, {"b", "failed"}, {"c", "no handset"}, {"d", "cancelled"}};
  // A reader sees the jobs as the migration will leave them, and migrates
  // nothing: the file stays at version 1 until a station opens it.
  for (const StoreAccess access : {StoreAccess::kReadOnly, StoreAccess::kReadOnly, StoreAccess::kReadWrite}) {
    SqliteStore store(path, access);
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(store.SchemaVersion(), access == StoreAccess::kReadOnly ? 1 : kRecordSchemaVersion);
    std::vector<JobRecord> found;
    ASSERT_TRUE(store.Query({}, found, error)) << error;
    std::map<std::string, std::string> outcomes;
    for (const JobRecord& r : found) {
      outcomes[r.uuid] = JobOutcomeName(r.outcome);
      EXPECT_FALSE(r.verify_after.has_value()) << r.uuid;
      EXPECT_EQ(r.cause, "") << r.uuid;
    }
    EXPECT_EQ(outcomes, expected);
    std::vector<YieldRow> rows;
    ASSERT_TRUE(store.Yield({}, rows, error)) << error;
    // The jobs share station, platform and day, so there is one row, and each job falls into
    // exactly one of the four counts.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].passed + rows[0].failed + rows[0].no_handset + rows[0].cancelled, 4u);
  }
  // An open with default access writes, so it adds a fifth job after the migration.
  SqliteStore store(path);
  std::string error;
  ASSERT_TRUE(store.Insert({test::SampleRecord(1)}, error)) << error;
  EXPECT_EQ(store.Count(), 5);
}

// Reads the whole file in 4096-byte chunks. A path that cannot be opened gives "", which lets
// missing files be compared as well.
std::string FileBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// A store of `count` jobs at `path`, closed (so without its write-ahead log).
void MakeStore(const std::string& path, int count, const std::string& station = "st-1") {
  // The store is closed when it leaves scope at the end of this function.
  SqliteStore store(path);
  std::vector<JobRecord> records;
  for (int n = 0; n < count; ++n) records.push_back(test::SampleRecord(n, station));
  std::string error;
  ASSERT_TRUE(store.Insert(records, error)) << error;
}

// What is no store is said so, to a reader and to a station, and a reader
// leaves it as it found it: it creates no file and changes no byte.
TEST(SqliteStoreTest, WhatIsNoStoreIsNamedSoAndAReaderLeavesItAlone) {
  // Each expected message is prefixed in the test by the path and ": ".
  constexpr char kDamaged[] = "not a job record store (file is damaged or not a database)";
  constexpr char kNoRecords[] = "not a job record store (it holds no job records)";
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* read_only;   // what a reader says
    const char* read_write;  // what a station says; null: it may take it
  } cases[] = {
      {"missing", [](const std::string&) {}, "no job record store (no such file)", nullptr},
      {"garbage",
       [&](const std::string& path) { dir.Write(std::filesystem::path(path).filename(), std::string(8192, '\xa5')); },
       kDamaged, kDamaged},
      {"truncated",
       [](const std::string& path) {
         // 300 records make the file large enough that halving it cuts into data the store needs.
         MakeStore(path, 300);
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       kDamaged, kDamaged},
      {"version row lost",
       [](const std::string& path) {
         MakeStore(path, 3);
         std::string error;
         // Deleting the only version row leaves a valid SQLite file that must still be refused as
         // damaged.
         ASSERT_TRUE(RunAsAnOlderProgram(Kind::kSqlite, path, {"DELETE FROM schema_version"}, error)) << error;
       },
       kDamaged, kDamaged},
      {"empty file", [&](const std::string& path) { dir.Write(std::filesystem::path(path).filename(), ""); },
       kNoRecords, nullptr},
      {"another program's database",
       [](const std::string& path) {
         std::string error;
         ASSERT_TRUE(RunAsAnOlderProgram(Kind::kSqlite, path, {"CREATE TABLE parts (id INTEGER)"}, error)) << error;
       },
       kNoRecords, nullptr},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "not a job record store (not a file)", nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets its own file, named after the case.
    const std::string path = dir.dir() + c.name + ".db";
    c.make(path);
    // The state before the reader is recorded to show afterwards that it created and changed
    // nothing.
    const bool existed = std::filesystem::exists(path);
    const std::string before = FileBytes(path);
    std::string error;
    SqliteStore reader(path, StoreAccess::kReadOnly);
    EXPECT_FALSE(reader.Open(error)) << c.name;
    EXPECT_EQ(error, path + ": " + c.read_only) << c.name;
    std::vector<JobRecord> found;
    error.clear();
    // A Query after the failed Open repeats the same message instead of a different error.
    EXPECT_FALSE(reader.Query({}, found, error)) << c.name;
    EXPECT_EQ(error, path + ": " + c.read_only) << c.name;
    reader.Close();
    EXPECT_EQ(std::filesystem::exists(path), existed) << c.name;
    EXPECT_EQ(FileBytes(path), before) << c.name;
    // A station is checked only where it must refuse. The missing, empty, foreign and folder cases
    // are not checked for a station.
    if (c.read_write) {
      SqliteStore station(path);
      error.clear();
      EXPECT_FALSE(station.Open(error)) << c.name;
      EXPECT_EQ(error, path + ": " + c.read_write) << c.name;
    }
  }
}

// Runs `read` where writing the folder is refused: in a child process as
// "nobody" when the tests run as root, whom no permission stops. "" or why
// it failed.
std::string AsAReaderWhoMayNotWrite(const std::string& folder, const std::function<std::string()>& read) {
  ::chmod(folder.c_str(), 0555);
  // `said` stays "" on success. The folder is made 0555 first, so writing inside it is refused.
  std::string said;
  // A non-root user is bound by the mode bits, so `read` runs in this process.
  if (::geteuid() != 0) {
    said = read();
  } else {
    // As root, a forked child drops to group and then user 65534; the group comes first because
    // setgid is refused once root is given up. The child sends any error back through a pipe.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      std::string why = "cannot become nobody";
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) why = read();
      // The child writes any message to the pipe and exits 1; `_exit` skips the exit handlers and
      // the stdio buffers copied from the parent.
      if (!why.empty() && ::write(pipe_ends[1], why.data(), why.size()) < 0) why.clear();
      ::_exit(why.empty() ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    // The parent has closed its write end, so the read returns 0 once the child has exited.
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died or exited badly without writing anything still fails the check.
    if (said.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) said = "the reader died";
  }
  ::chmod(folder.c_str(), 0755);
  return said;
}

// A store in a folder its reader may not write (a station's store read by
// an engineer's account): the records and the yield read, and nothing is
// written, with or without a station writing it at the same time.
TEST(SqliteStoreTest, AReaderReadsAStoreInAFolderItMayNotWrite) {
  test::TempDir dir;
  const std::string folder = dir.dir() + "station";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = folder + "/records.db";
  MakeStore(path, 12);
  ::chmod(path.c_str(), 0644);
  // Builds the action to run as the reader. Both Query and Yield must succeed, the record count
  // must equal `expected`, and the first yield row must count that many jobs. `path` is captured
  // by reference and outlives every call.
  const auto read = [&](std::size_t expected) {
    return [&path, expected]() -> std::string {
      SqliteStore store(path, StoreAccess::kReadOnly);
      std::string error;
      std::vector<JobRecord> found;
      std::vector<YieldRow> rows;
      if (!store.Query({}, found, error) || !store.Yield({}, rows, error)) return error;
      if (found.size() != expected || rows.empty() || rows[0].jobs != expected) {
        return "read " + std::to_string(found.size()) + " records, expected " + std::to_string(expected);
      }
      return {};
    };
  };
  EXPECT_EQ(AsAReaderWhoMayNotWrite(folder, read(12)), "");
  // The first entry in the folder must still be the store file itself.
  EXPECT_EQ(std::filesystem::directory_iterator(folder)->path(), path) << "the reader left a file";

  // A station writing now: its log and the log's index are there, and the
  // reader reads the records in the log too.
  SqliteStore station(path);
  std::string error;
  ASSERT_TRUE(station.Insert({test::SampleRecord(40)}, error)) << error;
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
  EXPECT_EQ(AsAReaderWhoMayNotWrite(folder, read(13)), "");
}

// A reader that stays (the line view) reads the file as it is at each read:
// one put in its place, one cut short or overwritten, and one deleted are
// never answered from the file it opened first.
TEST(SqliteStoreTest, AReaderFollowsItsFileReplacedDamagedOrDeleted) {
  test::TempDir dir;
  const std::string path = dir.dir() + "records.db";
  MakeStore(path, 5, "first");
  // One reader is opened once and reused across every change made to the file below.
  SqliteStore reader(path, StoreAccess::kReadOnly);
  // Returns "station xN" for the records found, "none" if there are none, or the query's error
  // text.
  const auto stations = [&]() -> std::string {
    std::vector<JobRecord> found;
    std::string error;
    if (!reader.Query({}, found, error)) return error;
    std::set<std::string> names;
    for (const JobRecord& r : found) names.insert(r.station + " x" + std::to_string(found.size()));
    return names.empty() ? "none" : *names.begin();
  };
  ASSERT_EQ(stations(), "first x5");

  MakeStore(dir.dir() + "other.db", 3, "second");
  // The rename puts a new file at the path; the reader must answer from it and not from the file
  // it first opened.
  std::filesystem::rename(dir.dir() + "other.db", path);
  EXPECT_EQ(stations(), "second x3");

  const std::string second = FileBytes(path);
  // Halving the file makes it damaged, and the reader must report that.
  std::filesystem::resize_file(path, second.size() / 2);
  EXPECT_EQ(stations(), path + ": not a job record store (file is damaged or not a database)");

  // Overwritten in place, the same inode: another store's bytes.
  MakeStore(dir.dir() + "third.db", 7, "third");
  {
    // Opening with "r+b" writes the third store's bytes over the cut file from its start, keeping
    // the same inode. Only re-reading the contents can notice the change.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const std::string third = FileBytes(dir.dir() + "third.db");
    std::fwrite(third.data(), 1, third.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(stations(), "third x7");

  std::filesystem::remove(path);
  // After removal the reader reports no such file, and it must not recreate the file.
  EXPECT_EQ(stations(), path + ": no job record store (no such file)");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace torvane
