// The line summary of a store holding a known line, through both stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/result_code.h"
#include "platform/text.h"
#include "records/line_summary.h"
#include "records/pg_store.h"
#include "records/sqlite_store.h"
#include "tests/records/known_line.h"
#include "tests/records/records_test_support.h"
#include "tests/records/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

std::string Counts(const JobCounts& c) {
  return Format("%llu/%llu of %llu, %llu without handset, %llu cancelled", static_cast<unsigned long long>(c.passed),
                static_cast<unsigned long long>(c.met()), static_cast<unsigned long long>(c.jobs),
                static_cast<unsigned long long>(c.no_handset), static_cast<unsigned long long>(c.cancelled));
}

class LineSummaryTest : public test::BothStoresTest {
 protected:
  void SetUp() override {
    test::BothStoresTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(store_->Insert(test::KnownLine().records(), error)) << error;
    ASSERT_TRUE(ReadLineSummary(*store_, test::kKnownLineNow, summary_, error)) << error;
  }

  LineSummary summary_;
};

// Today is the UTC day of `now`; the week its six days before too, from
// their first millisecond. Jobs that met no handset and cancelled ones are
// counted apart, as the yield summary counts them.
TEST_P(LineSummaryTest, CountsTodayAndTheSevenDaysPerStationAndSlot) {
  EXPECT_EQ(summary_.today, "2024-03-14");
  EXPECT_EQ(summary_.first_day, "2024-03-08");
  EXPECT_EQ(Counts(summary_.line_today), "21/24 of 26, 1 without handset, 1 cancelled");
  EXPECT_EQ(Counts(summary_.line_week), "93/112 of 114, 1 without handset, 1 cancelled");

  ASSERT_EQ(summary_.stations.size(), 3u);
  const StationSummary& a = summary_.stations[0];
  const StationSummary& b = summary_.stations[1];
  const StationSummary& c = summary_.stations[2];
  EXPECT_EQ(a.station + b.station + c.station, "ABC");
  EXPECT_EQ(Counts(a.today), "13/14 of 16, 1 without handset, 1 cancelled");
  EXPECT_EQ(Counts(a.week), "26/31 of 33, 1 without handset, 1 cancelled");
  EXPECT_EQ(Counts(b.today), "8/10 of 10, 0 without handset, 0 cancelled");
  EXPECT_EQ(Counts(b.week), "40/51 of 51, 0 without handset, 0 cancelled");
  EXPECT_EQ(Counts(c.today), "0/0 of 0, 0 without handset, 0 cancelled");
  EXPECT_EQ(b.platforms, (std::vector<std::string>{"Other", "Tessel"}));
  EXPECT_EQ(a.platforms, (std::vector<std::string>{"Tessel"}));

  struct Slot {
    const StationSummary* station;
    std::uint32_t slot;
    const char* today;
    const char* week;
  } slots[] = {
      // The job a millisecond before today is the week's; the one at the
      // week's first millisecond counts, the one before it does not.
      {&a, 1, "9/10 of 11, 0 without handset, 1 cancelled", "15/16 of 17, 0 without handset, 1 cancelled"},
      {&a, 2, "4/4 of 5, 1 without handset, 0 cancelled", "11/15 of 16, 1 without handset, 0 cancelled"},
      {&b, 1, "0/0 of 0, 0 without handset, 0 cancelled", "4/9 of 9, 0 without handset, 0 cancelled"},
      {&b, 2, "0/0 of 0, 0 without handset, 0 cancelled", "12/12 of 12, 0 without handset, 0 cancelled"},
      {&b, 3, "8/10 of 10, 0 without handset, 0 cancelled", "8/10 of 10, 0 without handset, 0 cancelled"},
      {&b, 4, "0/0 of 0, 0 without handset, 0 cancelled", "16/20 of 20, 0 without handset, 0 cancelled"},
  };
  ASSERT_EQ(a.slots.size(), 2u);
  ASSERT_EQ(b.slots.size(), 4u);
  ASSERT_EQ(c.slots.size(), 3u);
  for (const Slot& s : slots) {
    const SlotSummary& got = s.station->slots[s.slot - 1];
    EXPECT_EQ(got.slot, s.slot);
    EXPECT_EQ(Counts(got.today), s.today) << s.station->station << " slot " << s.slot;
    EXPECT_EQ(Counts(got.week), s.week) << s.station->station << " slot " << s.slot;
  }
}

// Only slots with enough jobs and a failure rank: the highest rate first,
// more failures first at an equal rate, then by name; at most five. The
// newest failures come from any day, and neither cancelled jobs nor jobs
// without a handset are failures.
TEST_P(LineSummaryTest, RanksTheSlotsThatFailMostAndListsTheNewestFailures) {
  std::vector<std::string> worst;
  for (const SlotFailureRate& w : summary_.worst_slots) {
    worst.push_back(w.station + "/" + std::to_string(w.slot) + " " + std::to_string(w.failed) + "/" +
                    std::to_string(w.met));
  }
  EXPECT_EQ(worst, (std::vector<std::string>{"A/2 4/15", "B/4 4/20", "B/3 2/10", "C/1 1/10", "C/2 1/10"}));

  std::vector<std::string> failures;
  for (const FailureRepeats& f : summary_.last_failures) {
    const JobRecord& r = f.latest;
    EXPECT_EQ(f.count, 1u) << "no two of the known line's failures have the same cause";
    failures.push_back(UtcTimeText(r.started_ms).substr(5, 11) + " " + r.station + "/" + std::to_string(r.slot) + " " +
                       r.result_name + " " + r.phase + ": " + r.cause);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "03-14T04:01 B/3 ERR_TIMEOUT programming: handset <gone> #2",
                          "03-14T04:00 B/3 ERR_TIMEOUT programming: handset <gone> #1",
                          "03-14T02:00 A/1 ERR_TIMEOUT connect: no answer to the ping in 30 s #1",
                          "03-12T01:04 B/1 ERR_TIMEOUT loaders: Giving up on SendData #5",
                          "03-12T01:03 B/1 ERR_TIMEOUT loaders: Giving up on SendData #4",
                          "03-12T01:02 B/1 ERR_TIMEOUT loaders: Giving up on SendData #3",
                          "03-12T01:01 B/1 ERR_TIMEOUT loaders: Giving up on SendData #2",
                          "03-12T01:00 B/1 ERR_TIMEOUT loaders: Giving up on SendData #1",
                          "03-11T01:03 A/2 ERR_CRC read-back: CRC differs in sector 3 #4",
                          "03-11T01:02 A/2 ERR_CRC read-back: CRC differs in sector 3 #3",
                      }));
  ASSERT_FALSE(summary_.last_failures.empty());
  EXPECT_EQ(summary_.last_failures[0].latest.com_number, 7u);
}

// Each station shows the recipe of its newest job; one that flashes without
// a recipe, or with an older version than another station's newest job ran
// on the same platform, is marked. Versions are compared per platform.
TEST_P(LineSummaryTest, ShowsTheRecipeEachStationRunsAndMarksTheOnesBehind) {
  struct Job {
    const char* station;
    const char* platform;
    const char* recipe;  // "": none
    std::int64_t version;
    int hours_ago;
  };
  const Job jobs[] = {
      {"R-new", "Tessel_M1", "M1 main", 3, 2},    {"R-old", "Tessel_M1", "M1 main", 3, 5},
      {"R-old", "Tessel_M1", "M1 main", 2, 1},    // went back to an older release
      {"R-gone", "Tessel_M1", "M1 main", 3, 4},  {"R-gone", "Tessel_M1", "", 0, 1},  // now without one
      {"R-other", "Tessel_M2", "M2 main", 1, 1},  // the only release of its platform
  };
  std::vector<JobRecord> records;
  int n = 9000;
  for (const Job& j : jobs) {
    JobRecord r = test::SampleRecord(n++, j.station, 0, j.platform, test::kKnownLineNow - j.hours_ago * test::kHourMs);
    if (*j.recipe != '\0') {
      r.recipe_name = j.recipe;
      r.recipe_version = j.version;
      r.recipe_digest = std::string(64, 'a');
    }
    records.push_back(r);
  }
  std::string error;
  ASSERT_TRUE(store_->Insert(records, error)) << error;
  LineSummary summary;
  ASSERT_TRUE(ReadLineSummary(*store_, test::kKnownLineNow, summary, error)) << error;

  std::vector<std::string> seen;
  for (const StationSummary& st : summary.stations) {
    std::string line = st.station + " " + st.latest_platform + ": ";
    line += st.without_recipe() ? "none" : st.recipe_name + " v" + std::to_string(st.recipe_version);
    if (st.without_recipe()) line += " MARKED";
    if (st.older_recipe()) line += " MARKED older than v" + std::to_string(st.newest_version);
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "A Tessel: none MARKED",
                      "B Tessel: none MARKED",
                      "C Tessel: none MARKED",
                      "R-gone Tessel_M1: none MARKED",
                      "R-new Tessel_M1: M1 main v3",
                      "R-old Tessel_M1: M1 main v2 MARKED older than v3",
                      "R-other Tessel_M2: M2 main v1",
                  }));
}

// A slot that fails alike again and again is one entry with its count and
// the start of its first repeat; another failure of the same slot, or the
// same cause on another slot, is an entry of its own, and the rest of the
// line's failures stay in the list.
TEST(LineSummaryFailures, RepeatsOfOneSlotAreOneEntry) {
  test::TempDir dir;
  SqliteStore store(dir.dir() + "records.db");
  std::vector<JobRecord> records;
  const auto fail = [&](const std::string& station, std::uint32_t slot, std::int64_t minute, std::uint32_t code,
                        const std::string& cause) {
    JobRecord r;
    r.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + records.size());
    r.station = station;
    r.slot = slot;
    r.started_ms = r.ended_ms = test::kKnownLineToday + minute * 60000;
    r.outcome = JobOutcome::kFailed;
    r.result_code = code;
    r.result_name = ResultCodeSymbol(code);
    r.boot_rom_version = "V2.1";
    r.phase = "connect";
    r.cause = cause;
    records.push_back(r);
  };
  for (int m = 100; m < 130; ++m) fail("A", 1, m, ERR_TIMEOUT, "no answer");
  fail("B", 2, 115, ERR_CRC, "CRC differs");
  fail("A", 2, 110, ERR_TIMEOUT, "no answer");
  fail("A", 1, 99, ERR_FLASHTYPE, "unknown chip");
  for (int m = 90; m < 93; ++m) fail("A", 1, m, ERR_TIMEOUT, "no answer");
  for (int m = 0; m < 8; ++m) fail("C", 1 + m % 2, m, ERR_CRC, "sector " + std::to_string(m));
  std::string error;
  ASSERT_TRUE(store.Insert(records, error)) << error;
  LineSummary summary;
  ASSERT_TRUE(ReadLineSummary(store, test::kKnownLineNow, summary, error)) << error;

  std::vector<std::string> entries;
  for (const FailureRepeats& f : summary.last_failures) {
    entries.push_back(f.latest.station + "/" + std::to_string(f.latest.slot) + " " + f.latest.cause + " x" +
                      std::to_string(f.count) + " " + UtcTimeText(f.first_started_ms).substr(11, 5) + "-" +
                      UtcTimeText(f.latest.started_ms).substr(11, 5));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "A/1 no answer x30 01:40-02:09",
                         "B/2 CRC differs x1 01:55-01:55",
                         "A/2 no answer x1 01:50-01:50",
                         "A/1 unknown chip x1 01:39-01:39",
                         "A/1 no answer x3 01:30-01:32",
                         "C/2 sector 7 x1 00:07-00:07",
                         "C/1 sector 6 x1 00:06-00:06",
                         "C/2 sector 5 x1 00:05-00:05",
                         "C/1 sector 4 x1 00:04-00:04",
                         "C/2 sector 3 x1 00:03-00:03",
                     }));
}

TORVANE_ON_BOTH_STORES(LineSummaryTest);

// A store that cannot be opened gives its reason; once it can, the next
// read answers.
TEST(LineSummaryStoreTest, AStoreAwayGivesItsReasonAndTheNextReadAnswersOnceItIsBack) {
  test::TempDir dir;
  const std::string folder = dir.dir() + "not-yet";
  SqliteStore store(folder + "/records.db");
  LineSummary summary;
  std::string error;
  EXPECT_FALSE(ReadLineSummary(store, test::kKnownLineNow, summary, error));
  EXPECT_NE(error.find(folder + "/records.db"), std::string::npos) << error;
  EXPECT_TRUE(summary.today.empty());

  ASSERT_TRUE(std::filesystem::create_directory(folder));
  error.clear();
  ASSERT_TRUE(ReadLineSummary(store, test::kKnownLineNow, summary, error)) << error;
  EXPECT_EQ(summary.today, "2024-03-14");
  EXPECT_TRUE(summary.stations.empty());
  EXPECT_TRUE(summary.last_failures.empty());
}

// The line's server stops and starts again: the reads in between give the
// reason, and the same store answers once the server is back.
TEST(LineSummaryStoreTest, APostgresServerThatRestartsAnswersAgain) {
  TORVANE_SKIP_WITHOUT_POSTGRES();
  ASSERT_TRUE(test::ResetTestPostgres());
  PgStore store(test::TestPostgres());
  std::string error;
  ASSERT_TRUE(store.Insert(test::KnownLine().records(), error)) << error;
  LineSummary summary;
  ASSERT_TRUE(ReadLineSummary(store, test::kKnownLineNow, summary, error)) << error;

  ASSERT_TRUE(test::ControlTestPostgres("stop"));
  error.clear();
  const bool read_while_stopped = ReadLineSummary(store, test::kKnownLineNow, summary, error);
  const bool restarted = test::ControlTestPostgres("start");
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(read_while_stopped);
  EXPECT_FALSE(error.empty());

  summary = {};
  error.clear();
  ASSERT_TRUE(ReadLineSummary(store, test::kKnownLineNow, summary, error)) << error;
  EXPECT_EQ(summary.line_week.jobs, 114u);
}

}  // namespace
}  // namespace torvane
