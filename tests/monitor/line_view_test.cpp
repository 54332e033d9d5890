// The line view: its JSON, its page, what a browser makes of it (headless
// Chromium, when installed), and how its server reads the store.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/line_view.h"
#include "monitor/line_view_server.h"
#include "records/line_summary.h"
#include "records/sqlite_store.h"
#include "tests/monitor/headless_chromium.h"
#include "tests/records/known_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using Json = nlohmann::json;

// Texts another tool could have written into the shared database, each
// trying to become markup or a placeholder of the page.
constexpr char kHostileStation[] = "<script>alert(1)</script>@FIRST@";
constexpr char kHostilePlatform[] = "\"><img src=x onerror=alert(2)>@NONCE@";
constexpr char kHostileDevice[] = "/dev/</script><script>alert(3)</script>";

// The known line with station A named kHostileStation on kHostilePlatform,
// and station B's slot 3 on a device path with markup in it.
std::vector<JobRecord> HostileLine() {
  std::vector<JobRecord> records = test::KnownLine(kHostileStation).records();
  for (JobRecord& r : records) {
    if (r.station == kHostileStation) r.platform = kHostilePlatform;
    if (r.station == "B" && r.slot == 3) {
      r.com_number = 0;
      r.device = kHostileDevice;
    }
  }
  return records;
}

LineSummary HostileSummary(const test::TempDir& dir) {
  SqliteStore store(dir.dir() + "records.db");
  std::string error;
  LineSummary summary;
  EXPECT_TRUE(store.Insert(HostileLine(), error)) << error;
  EXPECT_TRUE(ReadLineSummary(store, test::kKnownLineNow, summary, error)) << error;
  return summary;
}

TEST(LineJson, CarriesTheFiguresTheFailuresAndTheStoresState) {
  test::TempDir dir;
  LineViewState state;
  state.store = "postgresql://line:***@db-7/records";
  EXPECT_EQ(LineJson(state), R"({"store":"postgresql://line:***@db-7/records","state":"reading"})");
  state.error = "db-7:5432: connection refused";
  state.failing_since_ms = test::kKnownLineNow;
  EXPECT_EQ(LineJson(state),
            R"({"store":"postgresql://line:***@db-7/records","state":"unreachable",)"
            R"("error":"db-7:5432: connection refused","failing_since":"2024-03-14T15:00:00.000Z"})");

  state.error.clear();
  state.summary = HostileSummary(dir);
  const Json j = Json::parse(LineJson(state));
  EXPECT_EQ(j["state"], "ok");
  EXPECT_EQ(j["read"], "2024-03-14T15:00:00.000Z");
  EXPECT_EQ(j["today"], "2024-03-14");
  EXPECT_EQ(j["first_day"], "2024-03-08");
  EXPECT_EQ(j["min_jobs_to_rank"], 10);
  EXPECT_EQ(j["line"]["today"],
            Json::parse(R"({"jobs":26,"passed":21,"failed":3,"no_handset":1,"cancelled":1,"yield_percent":87.5})"));
  EXPECT_EQ(j["line"]["week"]["yield_percent"], 83.0);

  // The hostile names come back as they are: the page, not the JSON, keeps
  // them text.
  const Json& a = j["stations"][0];
  EXPECT_EQ(a["station"], kHostileStation);
  EXPECT_EQ(a["platforms"], Json::array({kHostilePlatform}));
  EXPECT_EQ(a["slots"][1], Json::parse(R"({"slot":2,
      "today":{"jobs":5,"passed":4,"failed":0,"no_handset":1,"cancelled":0,"yield_percent":100.0},
      "week":{"jobs":16,"passed":11,"failed":4,"no_handset":1,"cancelled":0,"yield_percent":73.3}})"));
  // No figure for a day no job met a handset on.
  EXPECT_FALSE(j["stations"][2]["today"].contains("yield_percent")) << j["stations"][2];
  // The known line flashes without recipes; a station behind the newest
  // release of its platform says which it runs and which is newer.
  EXPECT_TRUE(a["recipe"].is_null()) << a;
  StationSummary& behind = state.summary->stations[1];
  behind.recipe_name = "M1 <main>";
  behind.recipe_version = 2;
  behind.newest_version = 3;
  EXPECT_EQ(Json::parse(LineJson(state))["stations"][1]["recipe"],
            Json::parse(R"({"name":"M1 <main>","version":2,"newest_version":3,"older":true})"));
  behind.recipe_version = 3;
  EXPECT_EQ(Json::parse(LineJson(state))["stations"][1]["recipe"]["older"], false);

  EXPECT_EQ(j["worst_slots"][0],
            Json({{"station", kHostileStation}, {"slot", 2}, {"jobs", 15}, {"failed", 4}, {"failure_percent", 26.7}}));
  ASSERT_EQ(j["last_failures"].size(), 10u);
  EXPECT_EQ(j["last_failures"][0], Json::parse(R"({"station":"B","slot":3,
      "port":"/dev/</script><script>alert(3)</script>","device":"/dev/</script><script>alert(3)</script>",
      "platform":"Tessel","started":"2024-03-14T04:01:00.000Z","ended":"2024-03-14T04:01:45.000Z",
      "code":6,"name":"ERR_TIMEOUT","phase":"programming","cause":"handset <gone> #2",
      "count":1,"first_started":"2024-03-14T04:01:00.000Z"})"));
  EXPECT_EQ(j["last_failures"][2]["port"], "COM5");

  // A store that went away keeps its last figures beside the reason.
  state.error = "db-7:5432: connection refused";
  const Json away = Json::parse(LineJson(state));
  EXPECT_EQ(away["state"], "unreachable");
  EXPECT_EQ(away["read"], "2024-03-14T15:00:00.000Z");
  EXPECT_EQ(away["line"], j["line"]);
}

// The page carries its first state inside a script element: nothing in it
// can end that element or fill a placeholder of the page.
TEST(LinePage, EmbedsTheFirstStateSoThatNoTextCanLeaveIt) {
  LineViewState state;
  state.store = std::string(kHostileDevice) + kHostilePlatform;
  state.error = kHostileStation;
  state.failing_since_ms = test::kKnownLineNow;
  const std::string json = LineJson(state);
  const std::string page = LinePage(json, "0123456789abcdef");
  EXPECT_EQ(page.find("<script>alert"), std::string::npos) << "markup of the data reached the page as it stands";
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The style's and the script's nonce, none for the data's placeholder.
  std::size_t nonces = 0;
  for (std::size_t at = page.find("0123456789abcdef"); at != std::string::npos;
       at = page.find("0123456789abcdef", at + 1)) {
    ++nonces;
  }
  EXPECT_EQ(nonces, 2u);
  const std::string open = "<script type=\"application/json\" id=\"first\">";
  const std::size_t from = page.find(open) + open.size();
  ASSERT_NE(from, std::string::npos + open.size());
  EXPECT_EQ(Json::parse(page.substr(from, page.find("</script>", from) - from)), Json::parse(json));
  EXPECT_NE(page.find("<script nonce=\"0123456789abcdef\">"), std::string::npos);
}

// A read that counts itself and answers a known summary or, while `down`,
// the reason it has none.
struct CountingRead {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> down = std::make_shared<std::atomic<bool>>(false);
  LineSummary summary;

  LineViewServer::ReadFunction Function() const {
    return [reads = reads, down = down, summary = summary](LineSummary& out, std::string& error) {
      ++*reads;
      if (*down) {
        error = "db-7:5432: connection refused";
        return false;
      }
      out = summary;
      return true;
    };
  }
};

std::string State(httplib::Client& client) {
  const auto r = client.Get("/api/line");
  return r && r->status == 200 ? Json::parse(r->body).value("state", "") : "";
}

TEST(LineViewServer, ReadsTheStoreOnceAPeriodHoweverManyPagesPoll) {
  CountingRead read;
  read.summary.today = "2024-03-14";
  LineViewServer server(read.Function(), "records.db", std::chrono::hours(1));
  ASSERT_EQ(server.Start({"127.0.0.1", 0}), "");
  httplib::Client first("127.0.0.1", server.port());
  ASSERT_TRUE(test::WaitUntil([&] { return State(first) == "ok"; }));
  std::vector<std::thread> pages;
  std::atomic<int> answered{0};
  for (int p = 0; p < 6; ++p) {
    pages.emplace_back([&] {
      httplib::Client client("127.0.0.1", server.port());
      for (int i = 0; i < 10; ++i) answered += State(client) == "ok";
      answered += client.Get("/") ? 1 : 0;
    });
  }
  for (std::thread& t : pages) t.join();
  EXPECT_EQ(answered.load(), 66);
  EXPECT_EQ(read.reads->load(), 1);
  server.Stop();
}

// Once the answer is older than the period a request brings a new read;
// a store that goes away is said, with the last figures kept, until it is
// back.
TEST(LineViewServer, SaysTheStoreIsAwayAndRecoversWhenItIsBack) {
  CountingRead read;
  read.summary.today = "2024-03-14";
  read.summary.read_ms = test::kKnownLineNow;
  LineViewServer server(read.Function(), "records.db", std::chrono::milliseconds(0));
  ASSERT_EQ(server.Start({"127.0.0.1", 0}), "");
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(test::WaitUntil([&] { return State(client) == "ok"; }));
  ASSERT_TRUE(test::WaitUntil([&] {
    State(client);
    return read.reads->load() >= 3;
  }));

  *read.down = true;
  Json away;
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto r = client.Get("/api/line");
    if (r) away = Json::parse(r->body);
    return away.value("state", "") == "unreachable";
  }));
  EXPECT_EQ(away["error"], "db-7:5432: connection refused");
  EXPECT_EQ(away["today"], "2024-03-14") << "the last figures go with the reason";
  EXPECT_TRUE(away.contains("failing_since"));

  *read.down = false;
  Json back;
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto r = client.Get("/api/line");
    if (r) back = Json::parse(r->body);
    return back.value("state", "") == "ok";
  }));
  EXPECT_FALSE(back.contains("error")) << back;
}

TEST(LineViewServer, AnswersGetOnlyAndRefusesAnAddressInUse) {
  CountingRead read;
  LineViewServer server(read.Function(), "records.db");
  ASSERT_EQ(server.Start({"127.0.0.1", 0}), "");
  httplib::Client client("127.0.0.1", server.port());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy").rfind("default-src 'none'; script-src 'nonce-", 0), 0u);
  const auto json = client.Get("/api/line");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  const auto post = client.Post("/api/line", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(client.Get("/api/slots")->status, 404);

  LineViewServer second(read.Function(), "records.db");
  EXPECT_EQ(second.Start({"127.0.0.1", server.port()}),
            "cannot listen on 127.0.0.1:" + std::to_string(server.port()) + ": Address already in use");
}

class LineViewBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = test::FindChromium();
    if (chromium_.empty()) GTEST_SKIP() << "no chromium on PATH: the line view's browser tests need it";
  }
  std::string Dom(int port) {
    return test::DumpDom(chromium_, "http://127.0.0.1:" + std::to_string(port) + "/", (dir_.path() / "profile").string());
  }

  test::TempDir dir_;
  std::string chromium_;
};

// Every text from the database stays text; the figures, the ranking and
// the failures are where the page puts them. When the store goes away the
// page says so above the last figures.
TEST_F(LineViewBrowserTest, DrawsHostileNamesAsTextAndSaysWhenTheStoreIsAway) {
  CountingRead read;
  read.summary = HostileSummary(dir_);
  StationSummary& behind = read.summary.stations[1];
  behind.recipe_name = "M1 <main>";
  behind.recipe_version = 2;
  behind.newest_version = 3;
  LineViewServer server(read.Function(), kHostileDevice, std::chrono::milliseconds(0));
  ASSERT_EQ(server.Start({"127.0.0.1", 0}), "");
  const std::string dom = Dom(server.port());
  ASSERT_FALSE(dom.empty()) << "chromium gave no DOM";

  // The page's own two scripts are its only ones, and no image came in.
  std::size_t scripts = 0;
  for (std::size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 2u) << dom;
  EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
  EXPECT_EQ(test::FieldText(dom, "#store"), kHostileDevice);
  const std::string first = test::ElementHtml(dom, "class=\"card station\"", "</article>");
  EXPECT_EQ(test::FieldText(first, "name"), kHostileStation);
  EXPECT_EQ(test::FieldText(first, "platforms"), kHostilePlatform);
  EXPECT_EQ(test::FieldText(first, "recipe flag"), "No recipe: flashes images not checked against a released one");
  const std::string second =
      test::ElementHtml(dom.substr(dom.find("</article>")), "class=\"card station\"", "</article>");
  EXPECT_EQ(test::FieldText(second, "recipe flag"), "Recipe 'M1 <main>' v2, older than v3");
  EXPECT_EQ(test::FieldText(dom, "big"), "87.5 %");
  EXPECT_EQ(test::FieldText(dom, "#days"), "UTC day 2024-03-14; 7 days from 2024-03-08");
  const std::string worst = test::ElementHtml(dom, "id=\"worst\"", "</ol>");
  EXPECT_EQ(test::FieldText(worst, "where"), std::string(kHostileStation) + " \xC2\xB7 slot 2");
  EXPECT_EQ(test::FieldText(worst, "rate"), "26.7 %");
  const std::string failures = test::ElementHtml(dom, "id=\"failures\"", "</ul>");
  EXPECT_EQ(test::FieldText(failures, "time"), "04:01:00");
  EXPECT_EQ(test::FieldText(failures, "where"), std::string("B \xC2\xB7 slot 3 \xC2\xB7 ") + kHostileDevice);
  EXPECT_EQ(test::FieldText(failures, "code"), "ERR_TIMEOUT");
  EXPECT_EQ(test::FieldText(failures, "cause"), "programming: handset <gone> #2");
  EXPECT_TRUE(test::ElementHtml(dom, "id=\"alarm\"", ">").find("hidden") != std::string::npos);

  *read.down = true;
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(test::WaitUntil([&] { return State(client) == "unreachable"; }));
  const std::string away = Dom(server.port());
  ASSERT_FALSE(away.empty()) << "chromium gave no DOM";
  EXPECT_EQ(test::FieldText(away, "#alarm").find("The record store is not reachable since "), 0u)
      << test::FieldText(away, "#alarm");
  EXPECT_NE(test::FieldText(away, "#alarm").find(" UTC: db-7:5432: connection refused"), std::string::npos)
      << test::FieldText(away, "#alarm");
  EXPECT_EQ(test::FieldText(away, "as-of"), "The figures below are from 15:00:00 UTC.");
  EXPECT_EQ(test::ClassOf(away, "id=\"cols\""), "stale");
  EXPECT_EQ(test::FieldText(away, "big"), "87.5 %");
}

}  // namespace
}  // namespace torvane
