// The status page of a real torvane-cli flash run on simulated handsets, as
// headless Chromium draws it, and the day's yield it reads from the run's
// record store.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/station_day_yield.h"
#include "records/record_writer.h"
#include "records/records_url.h"
#include "records/sqlite_store.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/monitor/prometheus_tools.h"
#include "tests/monitor/headless_chromium.h"
#include "tests/support/sim_fault.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

constexpr char kStation[] = "<script>alert(1)</script>";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Today's UTC date as the records' day column writes it.
std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

JobRecord Job(const std::string& station, JobOutcome outcome, std::int64_t started_ms) {
  JobRecord r;
  r.uuid = NewRecordUuid();
  r.station = station;
  r.slot = 1;
  r.platform = "Tessel_M1";
  r.started_ms = started_ms;
  r.ended_ms = started_ms + 1000;
  r.outcome = outcome;
  r.result_code = outcome == JobOutcome::kPassed ? 0 : 6;
  return r;
}

TEST(StationDayYield, CountsTodaysJobsOfThisStationThatMetAHandset) {
  test::TempDir dir;
  std::string error;
  {
    SqliteStore store(dir.dir() + kRecordsFileName);
    const std::int64_t now = NowMs();
    const std::int64_t two_days_ago = now - 2 * 86400000LL;
    std::vector<JobRecord> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back(Job("line-4", JobOutcome::kPassed, now));
    jobs.push_back(Job("line-4", JobOutcome::kFailed, now));
    jobs.push_back(Job("line-4", JobOutcome::kNoHandset, now));
    jobs.push_back(Job("line-4", JobOutcome::kCancelled, now));
    jobs.push_back(Job("line-4", JobOutcome::kPassed, two_days_ago));
    jobs.push_back(Job("line-5", JobOutcome::kFailed, now));
    ASSERT_TRUE(store.Insert(jobs, error)) << error;
  }
  const DayYieldWatch::Query today = StationDayYield("", dir.dir(), "line-4");
  ASSERT_TRUE(today);
  const DayYield y = today();
  EXPECT_EQ(y.error, "");
  EXPECT_EQ(y.day, TodayUtc());
  EXPECT_EQ(y.passed, 3u);
  EXPECT_EQ(y.failed, 1u);

  // A run without records has no yield; a store it cannot read gives no
  // figure but the reason.
  EXPECT_FALSE(StationDayYield("none", dir.dir(), "line-4"));
  struct Unreachable {
    const char* store;
    const char* said;  // part of the reason
  } unreachable[] = {
      {"/nonexistent-dir/records.db", "/nonexistent-dir/records.db"},
      {"postgresql://torvane@127.0.0.1:1/records", "127.0.0.1"},
  };
  for (const Unreachable& u : unreachable) {
    const DayYieldWatch::Query query = StationDayYield(u.store, dir.dir(), "line-4");
    ASSERT_TRUE(query) << u.store;
    const DayYield away = query();
    EXPECT_NE(away.error.find(u.said), std::string::npos) << u.store << ": " << away.error;
    EXPECT_EQ(away.passed + away.failed, 0u) << u.store;
  }
}

class CliStatusPageTest : public test::CliFlashTest {
 protected:
  void SetUp() override {
    chromium_ = test::FindChromium();
    if (chromium_.empty()) GTEST_SKIP() << "no chromium on PATH: the status page's browser tests need it";
    CliFlashTest::SetUp();
  }

  std::string chromium_;
};

// COM5's handset takes a real line's time, so its download is under way for
// many seconds; COM6's flash is never known, so it fails job after job and
// its streak reaches the alarm. The page shows both as they are, and the
// day's yield from the records the station's store held before the run.
TEST_F(CliStatusPageTest, ShowsASlotMidDownloadAndOneThatNeedsTheOperator) {
  sim::HandsetConfig slow;
  sim::HandsetConfig broken;
  broken.pacing = false;
  broken.faults.push_back(test::Fault("unknown-chip"));
  std::string map = "[Ports]\n";
  int com = 5;
  for (sim::HandsetConfig* c : {&slow, &broken}) {
    c->com_number = com;
    c->types_dir = TORVANE_TEST_DATA_DIR;
    std::string error;
    handsets_.push_back(sim::SimHandset::Start(*c, &error));
    ASSERT_TRUE(handsets_.back()) << error;
    map += "COM" + std::to_string(com++) + "=" + handsets_.back()->SlavePath() + "\n";
  }
  dir_.Write("ports.map", map);
  {
    SqliteStore store(dir_.dir() + kRecordsFileName);
    std::vector<JobRecord> earlier;
    for (int i = 0; i < 3; ++i) earlier.push_back(Job(kStation, JobOutcome::kPassed, NowMs()));
    earlier.push_back(Job(kStation, JobOutcome::kFailed, NowMs()));
    std::string error;
    ASSERT_TRUE(store.Insert(earlier, error)) << error;
  }

  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string dom;
  bool mid_download = false;
  const test::CliOutput out = test::RunCliSignalled(
      Common() + " --ports COM5-COM6 --no-log --json --loop --streak-alarm 2 --station-name " + kStation +
          " --metrics :" + std::to_string(port),
      "\"event\":\"streak\"", {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0), [&] {
        httplib::Client client("127.0.0.1", port);
        mid_download = test::WaitUntil([&] {
          const auto r = client.Get("/api/slots");
          return r && nlohmann::json::parse(r->body)["slots"][0]["phase"] == "programming";
        });
        if (mid_download) dom = test::DumpDom(chromium_, "http://127.0.0.1:" + std::to_string(port) + "/",
                                              (dir_.path() / "profile").string());
      });
  EXPECT_FALSE(out.timed_out) << out.text;
  ASSERT_TRUE(mid_download) << "COM5 never got to programming\n" << out.text;
  ASSERT_FALSE(dom.empty()) << "chromium gave no DOM";

  EXPECT_EQ(dom.find("<script>alert"), std::string::npos) << dom;
  EXPECT_EQ(test::FieldText(dom, "#station"), kStation);
  EXPECT_EQ(test::FieldText(dom, "#facts").rfind("platform Tessel_M1 \xC2\xB7 Torvane ", 0), 0u)
      << test::FieldText(dom, "#facts");

  const std::string downloading = test::ElementHtml(dom, "id=\"slot-1\"", "</article>");
  EXPECT_EQ(test::FieldText(downloading, "port"), "COM5");
  EXPECT_EQ(test::FieldText(downloading, "phase"), "programming");
  EXPECT_EQ(test::FieldText(downloading, "stage"), "PROGRAMMING FLASH!");
  EXPECT_EQ(test::FieldText(downloading, "elapsed").rfind("running 0:", 0), 0u) << downloading;
  EXPECT_EQ(test::ClassOf(dom, "id=\"slot-1\""), "slot running");

  const std::string failing = test::ElementHtml(dom, "id=\"slot-2\"", "</article>");
  EXPECT_EQ(test::FieldText(failing, "port"), "COM6");
  EXPECT_NE(test::FieldText(failing, "notice").find(" failures in a row (ERR_FLASHTYPE): check the cable and the fixture"),
            std::string::npos)
      << failing;
  EXPECT_NE(test::ClassOf(dom, "id=\"slot-2\"").find("attention"), std::string::npos) << failing;
  EXPECT_EQ(test::FieldText(dom, "#needs").rfind("Needs the operator: COM6: ", 0), 0u) << test::FieldText(dom, "#needs");

  // The store is asked when the monitor starts and every few seconds: the
  // records from before the run are in every answer, COM6's failures may be.
  const std::string yield = test::FieldText(dom, "#yield-text");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(yield, m, std::regex(R"(3 of (\d+) jobs passed \(UTC day (\S+)\).*)"))) << yield;
  EXPECT_GE(std::stoi(m[1]), 4) << yield;
  EXPECT_EQ(m[2], TodayUtc());
  EXPECT_NE(test::FieldText(dom, "#yield-figure").find(" %"), std::string::npos);
}

}  // namespace
}  // namespace torvane
