// The status page: what the monitor serves at /, and what a browser makes of
// it (headless Chromium, when installed).
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "monitor/day_yield.h"
#include "monitor/slots_json.h"
#include "monitor/station_monitor.h"
#include "monitor/status_page.h"
#include "tests/monitor/headless_chromium.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Texts a file or a handset could bring, each trying to become markup or a
// placeholder of the page.
constexpr char kHostilePort[] = "\"><img src=x onerror=alert(1)>@NONCE@";
constexpr char kHostileStation[] = "<script>alert(1)</script>@FIRST@";
constexpr char kHostileCause[] = "</script><script>alert(2)</script>";

// Three slots of the fixture with hostile names (the running one retrying a
// step), a fourth that waits for
// power and a fifth whose last job passed without the read-back; the alarm
// at 3 failures in a row, the store not reachable.
StationSnapshot HostileStation() {
  StationSnapshot s = test::ThreeSlotStation(test::kHostileName, kHostilePort);
  s.info.station = kHostileStation;
  s.info.streak_alarm = 3;
  s.info.day_yield = DayYield{};
  s.info.day_yield->error = "db-7:5432: connection refused <b>";
  s.slots[1].status.retry = "retry 2/5: no answer to TXDT in 20 s";
  s.slots[2].status.cause = kHostileCause;
  test::KeepEnd(s.slots[2].status);
  MonitorSlot waiting{"COM8", {}, 0};
  waiting.status.started = true;
  waiting.status.phase = JobPhase::kNvm;
  waiting.status.percent = waiting.status.bar_percent = 100;
  waiting.status.start = s.taken - 65s;
  waiting.status.stage = "WAIT FOR OTHER D/L!";
  waiting.nvm_phase = NvmPhase::kWaitingForOthers;
  s.slots.push_back(waiting);
  MonitorSlot unread{"COM9", {}, 200000};
  SlotStatus& u = unread.status;
  u.started = u.finished = u.over = u.succeeded = u.read_back_off = true;
  u.phase = JobPhase::kProgramming;
  u.percent = u.bar_percent = 100;
  u.result = "DOWNLOAD OK";
  u.start = s.taken - 50s;
  u.end = u.start + 42s;
  u.passes = 1;
  test::KeepEnd(u);
  s.slots.push_back(unread);
  return s;
}

// The page's embedded first state.
std::string FirstState(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"first\">";
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return {};
  const std::size_t from = at + open.size();
  return page.substr(from, page.find("</script>", from) - from);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StatusPage, CarriesTheDataOnlyAsScriptSafeJson) {
  const std::string json = SlotsJson(HostileStation());
  const std::string page = StatusPage(json, "n0nce");
  // The first state reads back as exactly what /api/slots says...
  const std::string first = FirstState(page);
  ASSERT_FALSE(first.empty()) << page.substr(0, 400);
  EXPECT_EQ(nlohmann::json::parse(first), nlohmann::json::parse(json));
  // ...and holds nothing that could end its element or be markup.
  EXPECT_EQ(first.find_first_of("<>&"), std::string::npos) << first;
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(Count(page, "<script"), 2u);
  EXPECT_EQ(Count(page, "</script>"), 2u);
  // Only the page's own placeholders are filled: the data's are text.
  EXPECT_EQ(Count(page, "nonce=\"n0nce\""), 2u);
  EXPECT_EQ(Count(page, "@NONCE@"), 1u);
  EXPECT_EQ(Count(page, "@FIRST@"), 1u);
  // Nothing from elsewhere is loaded, and nothing is drawn as markup.
  const std::string bare = StatusPage("{}", "n0nce");
  for (const char* outside : {"http://", "https://", "//fonts", "src=", "url(", "@import", "innerHTML", "outerHTML",
                              "insertAdjacentHTML", "document.write", "eval("}) {
    EXPECT_EQ(bare.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(ScriptSafeJson(R"({"a":"</script><b>&"})"), R"({"a":"\u003c/script\u003e\u003cb\u003e\u0026"})");
  // A result says whether its job read the flash back.
  const nlohmann::json slots = nlohmann::json::parse(json)["slots"];
  EXPECT_EQ(slots[2]["result"]["verify_after"], true);
  EXPECT_EQ(slots[4]["result"]["verify_after"], false);
}

// The station the monitor reads; the test may change it while it serves.
class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(monitor_.Start({"127.0.0.1", 0}), ""); }

  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(monitor_.port()) + path;
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", monitor_.port());
    client.set_read_timeout(test::kHangDeadline.count());
    return client;
  }

  std::mutex mutex_;
  StationSnapshot station_ = HostileStation();
  StationMonitor monitor_{[this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return station_;
  }};
};

TEST_F(StatusPageTest, ServedWithAFreshNonceAndAPolicyThatAllowsOnlyIt) {
  httplib::Client client = Client();
  const auto first = client.Get("/");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
  const std::string policy = first->get_header_value("Content-Security-Policy");
  const std::size_t at = policy.find("script-src 'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  const std::string nonce = policy.substr(at + 18, policy.find('\'', at + 18) - at - 18);
  EXPECT_EQ(nonce.size(), 32u) << policy;
  EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0u) << policy;
  EXPECT_EQ(Count(first->body, "nonce=\"" + nonce + "\""), 2u);
  EXPECT_EQ(nlohmann::json::parse(FirstState(first->body))["slots"].size(), 5u);
  // Each page its own nonce.
  const auto second = client.Get("/");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body.find("nonce=\"" + nonce + "\""), std::string::npos);
  // A page polling every second must not keep a request thread to itself.
  EXPECT_EQ(second->get_header_value("Connection"), "close");
  const auto head = client.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = test::FindChromium();
    if (chromium_.empty()) GTEST_SKIP() << "no chromium on PATH: the status page's browser tests need it";
  }
  std::string Dom(const std::string& url, int virtual_ms = 0) {
    return test::DumpDom(chromium_, url, (profile_.path() / "profile").string(), virtual_ms);
  }

  std::string chromium_;
  test::TempDir profile_;
};

class StatusPageInBrowserTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(monitor_.Start({"127.0.0.1", 0}), "");
  }
  StationMonitor monitor_{[] { return HostileStation(); }};
};

// Every text of the hostile station is shown as text, the slots that need
// the operator stand out, and no figure of the yield is made up.
TEST_F(StatusPageInBrowserTest, ShowsTheSlotsAndNoTextBecomesMarkup) {
  const std::string dom = Dom("http://127.0.0.1:" + std::to_string(monitor_.port()) + "/");
  ASSERT_FALSE(dom.empty()) << "chromium gave no DOM";
  EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
  EXPECT_EQ(Count(dom, "<script"), 2u) << dom;
  EXPECT_EQ(test::FieldText(dom, "#station"), kHostileStation);
  EXPECT_NE(test::FieldText(dom, "#facts").find(std::string("platform ") + test::kHostileName), std::string::npos)
      << test::FieldText(dom, "#facts");

  struct Expected {
    const char* id;
    const char* port;
    const char* phase;
    const char* stage;
    const char* elapsed;
    const char* counts;
    const char* result;
    const char* cause;
    const char* notice;
    const char* readback;
    const char* state;  // the card's class
  } slots[] = {
      {"id=\"slot-1\"", "COM5", "idle", "no job yet", "", "0 passed, 0 failed", "", "", "", "", "slot idle"},
      {"id=\"slot-2\"", "COM6", "programming", "PROGRAMMING FLASH! — retry 2/5: no answer to TXDT in 20 s",
       "running 0:10", "2 passed, 0 failed",
       "last job: DOWNLOAD OK (took 0:58, ended 0:12 ago)", "", "", "", "slot running"},
      {"id=\"slot-3\"", kHostilePort, "failed", "", "took 0:12", "0 passed, 1 failed, 2 without handset",
       "ERR_TIMEOUT!", "connect: </script><script>alert(2)</script>",
       "3 failures in a row (ERR_TIMEOUT): check the cable and the fixture", "", "slot failed attention"},
      {"id=\"slot-4\"", "COM8", "nvm", "WAIT FOR OTHER D/L!", "running 1:05", "0 passed, 0 failed", "", "",
       "waiting for power", "", "slot running waiting"},
      {"id=\"slot-5\"", "COM9", "done", "", "took 0:42", "1 passed, 0 failed", "DOWNLOAD OK", "", "",
       kNotReadBackText, "slot done unread"},
  };
  for (const Expected& e : slots) {
    SCOPED_TRACE(e.id);
    const std::string card = test::ElementHtml(dom, e.id, "</article>");
    ASSERT_FALSE(card.empty()) << dom;
    EXPECT_EQ(test::FieldText(card, "port"), e.port);
    EXPECT_EQ(test::FieldText(card, "phase"), e.phase);
    EXPECT_EQ(test::FieldText(card, "stage"), e.stage);
    EXPECT_EQ(test::FieldText(card, "elapsed"), e.elapsed);
    EXPECT_EQ(test::FieldText(card, "counts"), e.counts);
    EXPECT_EQ(test::FieldText(card, "result"), e.result);
    EXPECT_EQ(test::FieldText(card, "cause"), e.cause);
    EXPECT_EQ(test::FieldText(card, "notice"), e.notice);
    EXPECT_EQ(test::FieldText(card, "readback"), e.readback);
    EXPECT_EQ(test::ClassOf(dom, e.id), e.state);
  }
  EXPECT_EQ(test::FieldText(dom, "#needs"), std::string("Needs the operator: ") + kHostilePort +
                                                ": 3 failures in a row (ERR_TIMEOUT); COM8: waiting for power");
  EXPECT_EQ(test::FieldText(dom, "#yield-figure"), "unknown");
  EXPECT_EQ(test::FieldText(dom, "#yield-text"),
            "the record store is not reachable: db-7:5432: connection refused <b>, 7 records not yet in the store");
  const std::string lines = test::ElementHtml(dom, "id=\"lines\"", "</span></span>");
  EXPECT_EQ(test::FieldText(lines, "peer"), "jig answered 0:01 ago, 2 errors");
}

// The page keeps itself current from /api/slots, and says so when the
// station stops answering instead of showing the old state as now. A server
// of the test's own serves the page with one state and the polls with
// another, or with errors.
TEST_F(ChromiumTest, FollowsTheStationAndSaysWhenItStopsAnswering) {
  StationSnapshot before = test::ThreeSlotStation();
  before.info.records_waiting.reset();
  before.line_peers.clear();
  StationSnapshot after = before;
  after.info.day_yield = DayYield{};
  after.info.day_yield->day = "2025-03-14";
  after.info.day_yield->passed = 12;
  after.info.day_yield->failed = 2;
  after.info.records_waiting = 3;
  SlotStatus& busy = after.slots[1].status;
  busy.finished = busy.over = busy.succeeded = true;
  busy.result = "DOWNLOAD OK";
  busy.passes = 3;
  busy.end = busy.start + 61s;
  test::KeepEnd(busy);
  after.line_peers = {{"jig", 42.0, 5}, {"supply", std::nullopt, 0}};

  struct Case {
    bool answers;
    const char* slot2_phase;
    const char* slot2_result;
    const char* link_class;
    const char* yield_figure;
    const char* yield_text;
    const char* lines;
  } cases[] = {
      {true, "done", "DOWNLOAD OK", "", "85.7 %",
       "12 of 14 jobs passed (UTC day 2025-03-14), 3 records not yet in the store", "jig line silent for 0:42"},
      {false, "programming", "last job: DOWNLOAD OK (took 0:58, ended 0:12 ago)", "lost", "\xE2\x80\x93",
       "this run keeps no job records", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers ? "answers" : "stopped answering");
    httplib::Server server;
    const std::string page = StatusPage(SlotsJson(before), "n0nce");
    const std::string polled = SlotsJson(after);
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, kStatusPageContentType);
    });
    server.Get("/api/slots", [&](const httplib::Request&, httplib::Response& res) {
      if (c.answers) {
        res.set_content(polled, "application/json");
      } else {
        res.status = 503;
      }
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    ASSERT_TRUE(test::WaitUntil([&] { return server.is_running(); }));
    const std::string dom = Dom("http://127.0.0.1:" + std::to_string(port) + "/", 3000);
    server.stop();
    listener.join();
    ASSERT_FALSE(dom.empty()) << "chromium gave no DOM";

    const std::string card = test::ElementHtml(dom, "id=\"slot-2\"", "</article>");
    EXPECT_EQ(test::FieldText(card, "phase"), c.slot2_phase);
    EXPECT_EQ(test::FieldText(card, "result"), c.slot2_result);
    EXPECT_EQ(test::ClassOf(dom, "id=\"link\""), c.link_class);
    const std::string link = test::FieldText(dom, "#link");
    EXPECT_EQ(link.rfind(c.answers ? "updated " : "no answer from the station since ", 0), 0u) << link;
    // Everything the station said before is greyed, the yield and the banner too.
    EXPECT_EQ(test::ClassOf(dom, "<body") == "stale", !c.answers);
    EXPECT_EQ(test::FieldText(dom, "#yield-figure"), c.yield_figure);
    EXPECT_EQ(test::FieldText(dom, "#yield-text"), c.yield_text);
    EXPECT_EQ(test::FieldText(dom, "#needs"), c.answers ? "Needs the operator: jig line silent for 0:42" : "");
    const std::string lines = test::ElementHtml(dom, "id=\"lines\"", "</span></span>");
    EXPECT_EQ(test::FieldText(lines, "peer silent"), c.answers ? c.lines : "");
    const std::string supply = test::ElementHtml(lines, "class=\"peer\"", "</span>");
    EXPECT_EQ(test::FieldText(supply, "peer"), c.answers ? "supply: no errors" : "");
  }
}

TEST(DayYieldWatch, AsksAtOnceThenEveryPeriodAndStopsWithoutWaitingItOut) {
  std::atomic<int> asked{0};
  DayYieldWatch watch(
      [&] {
        DayYield y;
        y.day = "2025-03-14";
        y.passed = static_cast<std::uint64_t>(++asked);
        return y;
      },
      std::chrono::milliseconds(20));
  EXPECT_TRUE(watch.Latest().day.empty());
  EXPECT_TRUE(watch.Latest().error.empty());
  watch.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return watch.Latest().passed >= 3; }));
  watch.Stop();
  const int after_stop = asked.load();
  EXPECT_EQ(watch.Latest().passed, static_cast<std::uint64_t>(after_stop));
  watch.Stop();

  // A period far beyond any test still ends at once.
  DayYieldWatch slow([] { return DayYield{}; }, std::chrono::hours(1));
  slow.Start();
  slow.Stop();
}

}  // namespace
}  // namespace torvane
