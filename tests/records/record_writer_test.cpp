/*
 * Tests that RecordWriter delivers each submitted job record to its RecordStore exactly once. The
 * cases cover concurrent submitters, an outage that spans a restart, a commit whose reply is lost,
 * and a PostgreSQL server stopped mid-run. FlakyStore wraps an SqliteStore and injects failures
 * through atomic flags that the test sets while the writer's thread calls it. Each test starts the
 * writer, submits records, waits in WaitDelivered and stops it. It then reopens the store and the
 * spool file on its own to check for no duplicate uuids, the expected count and an empty spool.
 */
#include "records/record_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "tests/records/records_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using std::chrono::milliseconds;
// A generous bound on every WaitDelivered, so a slow machine does not fail a test that would
// deliver in the end.
constexpr milliseconds kDeliveryTimeout{20000};

// An SQLite store that can be taken down, or made to keep a batch and still
// report a failure, as a connection lost before the commit's reply does.
class FlakyStore : public RecordStore {
 public:
  explicit FlakyStore(std::string path) : inner_(std::move(path)) {}
  bool Open(std::string& error) override {
    if (down) {
      error = "store down";
      return false;
    }
    return inner_.Open(error);
  }
  void Close() override { inner_.Close(); }
  bool Insert(const std::vector<JobRecord>& records, std::string& error) override {
    ++attempts;
    if (down) {
      error = "store down";
      return false;
    }
    if (!inner_.Insert(records, error)) return false;
    // exchange(false) makes the lost reply happen once. The inner insert has already committed,
    // yet the writer sees a failure and must resend rows that are stored; the test then checks
    // they appear only once.
    if (lose_next_reply.exchange(false)) {
      error = "connection lost";
      return false;
    }
    return true;
  }
  bool Query(const RecordFilter& f, std::vector<JobRecord>& out, std::string& error) override {
    return inner_.Query(f, out, error);
  }
  bool Yield(const RecordFilter& f, std::vector<YieldRow>& out, std::string& error) override {
    return inner_.Yield(f, out, error);
  }
  int SchemaVersion() const override { return inner_.SchemaVersion(); }
  std::string Describe() const override { return "flaky"; }

  // These flags are atomic because the test thread sets them and reads them while the writer's own
  // thread calls Insert.
  std::atomic<bool> down{false};
  std::atomic<bool> lose_next_reply{false};
  // Counts every Insert call, including those refused while down.
  std::atomic<int> attempts{0};

 private:
  SqliteStore inner_;
};

// Every uuid in `store`, failing the test on a duplicate.
std::set<std::string> StoredUuids(RecordStore& store) {
  std::vector<JobRecord> found;
  std::string error;
  EXPECT_TRUE(store.Query({}, found, error)) << error;
  std::set<std::string> uuids;
  // insert().second is false when the uuid is already in the set, so a duplicate row fails the
  // test.
  for (const JobRecord& r : found) EXPECT_TRUE(uuids.insert(r.uuid).second) << "twice: " << r.uuid;
  return uuids;
}

RecordWriterOptions QuickRetry(milliseconds interval) {
  RecordWriterOptions options;
  options.retry_interval = interval;
  return options;
}

// Opens the spool file directly as an SqliteStore to count the records still waiting in it.
long long SpoolCount(const std::string& path) {
  SqliteStore spool(path);
  return spool.Count();
}

class RecordWriterTest : public ::testing::Test {
 protected:
  std::string StorePath() const { return dir_.dir() + "records.db"; }
  std::string SpoolPath() const { return dir_.dir() + "spool.db"; }
  test::TempDir dir_;
};

TEST_F(RecordWriterTest, EightWorkersSubmittingAtOnceLoseNothing) {
  RecordWriter writer(std::make_unique<SqliteStore>(StorePath()), SpoolPath());
  writer.Start();
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&writer, w] {
      for (int i = 0; i < 50; ++i) {
        JobRecord r = test::SampleRecord(w * 100 + i);
        // Clearing the uuid means the 400 distinct uuids checked below can only come from the
        // writer.
        r.uuid.clear();  // the writer gives each its own
        writer.Submit(std::move(r));
      }
    });
  }
  for (std::thread& t : workers) t.join();
  ASSERT_TRUE(writer.WaitDelivered(kDeliveryTimeout)) << writer.last_error();
  writer.Stop();
  SqliteStore store(StorePath());
  // 8 workers × 50 records each = 400.
  EXPECT_EQ(StoredUuids(store).size(), 400u);
  EXPECT_EQ(SpoolCount(SpoolPath()), 0);
  EXPECT_EQ(writer.dropped(), 0u);
}

TEST_F(RecordWriterTest, RecordsOfAnOutageWaitInTheSpoolAcrossARestartAndArriveOnce) {
  auto flaky = std::make_unique<FlakyStore>(StorePath());
  FlakyStore* store = flaky.get();
  store->down = true;
  {
    RecordWriter writer(std::move(flaky), SpoolPath(), QuickRetry(milliseconds(20)));
    writer.Start();
    for (int i = 0; i < 5; ++i) writer.Submit(test::SampleRecord(i));
    // At least two attempts show the writer tried again after the first refusal, with retries 20
    // ms apart.
    ASSERT_TRUE(test::WaitUntil([&] { return store->attempts.load() >= 2; })) << "the writer retries";
    EXPECT_EQ(writer.pending(), 5u);
    EXPECT_EQ(writer.last_error(), "store down");
    writer.Stop();
  }
  // The five records must still be in the spool after Stop, since none reached the store.
  EXPECT_EQ(SpoolCount(SpoolPath()), 5) << "stopped while the store was down: the spool keeps them";

  // The next run of the station, its store back.
  RecordWriter writer(std::make_unique<SqliteStore>(StorePath()), SpoolPath());
  writer.Start();
  // This one new record plus the five from the spool make the 6 checked below.
  writer.Submit(test::SampleRecord(5));
  ASSERT_TRUE(writer.WaitDelivered(kDeliveryTimeout)) << writer.last_error();
  writer.Stop();
  SqliteStore check(StorePath());
  EXPECT_EQ(StoredUuids(check).size(), 6u);
  EXPECT_EQ(SpoolCount(SpoolPath()), 0);
}

TEST_F(RecordWriterTest, BatchWhoseReplyWasLostIsSentAgainAndStoredOnce) {
  auto flaky = std::make_unique<FlakyStore>(StorePath());
  FlakyStore* store = flaky.get();
  store->lose_next_reply = true;
  RecordWriter writer(std::move(flaky), SpoolPath(), QuickRetry(milliseconds(20)));
  writer.Start();
  for (int i = 0; i < 3; ++i) writer.Submit(test::SampleRecord(i));
  ASSERT_TRUE(writer.WaitDelivered(kDeliveryTimeout)) << writer.last_error();
  writer.Stop();
  // Two attempts: the insert whose reply was lost and the resend.
  EXPECT_GE(store->attempts.load(), 2);
  SqliteStore check(StorePath());
  EXPECT_EQ(StoredUuids(check).size(), 3u);
}

TEST_F(RecordWriterTest, PostgresStoppedMidRunGetsEveryRecordOnceAfterItsRestart) {
  TORVANE_SKIP_WITHOUT_POSTGRES();
  // Stopping and starting the server needs the control command, which ControlTestPostgres reads
  // from this variable.
  if (!std::getenv("TORVANE_TEST_POSTGRES_CTL")) {
    GTEST_SKIP() << "TORVANE_TEST_POSTGRES_CTL is not set: the server cannot be stopped in this run";
  }
  ASSERT_TRUE(test::ResetTestPostgres());
  RecordWriter writer(std::make_unique<PgStore>(test::TestPostgres()), SpoolPath(),
                      QuickRetry(milliseconds(100)));
  writer.Start();
  for (int i = 0; i < 10; ++i) writer.Submit(test::SampleRecord(i));
  ASSERT_TRUE(writer.WaitDelivered(kDeliveryTimeout)) << writer.last_error();

  ASSERT_TRUE(test::ControlTestPostgres("stop"));
  // These 20 records go to a stopped server, so some must be held back and spooled.
  for (int i = 10; i < 30; ++i) writer.Submit(test::SampleRecord(i));
  // The failed attempt at the stopped server: what it tried waits in the spool.
  ASSERT_TRUE(test::WaitUntil([&] { return !writer.last_error().empty(); }));
  EXPECT_GT(writer.pending(), 0u);
  EXPECT_GT(SpoolCount(SpoolPath()), 0);
  const bool restarted = test::ControlTestPostgres("start");
  ASSERT_TRUE(restarted);
  writer.RetryNow();
  ASSERT_TRUE(writer.WaitDelivered(kDeliveryTimeout)) << writer.last_error();
  writer.Stop();
  PgStore check(test::TestPostgres());
  const std::set<std::string> uuids = StoredUuids(check);
  EXPECT_EQ(uuids.size(), 30u);
  // SampleRecord derives the uuid from i alone, so each of the 30 expected uuids can be checked
  // individually.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(uuids.count(test::SampleRecord(i).uuid), 1u) << i;
  EXPECT_EQ(SpoolCount(SpoolPath()), 0);
}

}  // namespace
}  // namespace torvane
