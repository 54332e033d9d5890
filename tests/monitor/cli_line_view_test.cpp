// torvane-cli records serve: the line view of an SQLite file, as the program
// serves it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "records/sqlite_store.h"
#include "tests/cli/cli_runner.h"
#include "tests/monitor/prometheus_tools.h"
#include "tests/records/known_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using Json = nlohmann::json;

// The station name is markup, so the page check below can tell whether it was inserted raw or
// escaped.
constexpr char kStation[] = "<script>alert(1)</script>";

std::int64_t StartOfTodayUtcMs() {
  using namespace std::chrono;
  // Milliseconds since the epoch at today's midnight on system_clock, so records stamped from it
  // fall on the current UTC day.
  return duration_cast<milliseconds>(floor<days>(system_clock::now()).time_since_epoch()).count();
}

Json LineNow(httplib::Client& client) {
  const auto r = client.Get("/api/line");
  // A failed request or a non-200 status gives an empty object, so WaitUntil predicates keep
  // polling instead of stopping at a half-started server.
  return r && r->status == 200 ? Json::parse(r->body) : Json::object();
}

// Runs `records serve` on `file`; `at_start` runs once it serves, then
// Ctrl-C ends it.
test::CliOutput Serve(const std::string& file, int port, const std::function<void(httplib::Client&)>& at_start) {
  return test::RunCliSignalled("records serve --records " + file + " --listen :" + std::to_string(port),
                               "the line view of", {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0),
                               [&] {
                                 // A client per run against the loopback port the serve command
                                 // was given.
                                 httplib::Client client("127.0.0.1", port);
                                 at_start(client);
                               });
}

TEST(CliLineView, ServesTheLineOfAnSqliteFileUntilCtrlC) {
  test::TempDir dir;
  const std::string file = dir.dir() + "line.db";
  {
    SqliteStore store(file);
    std::string error;
    ASSERT_TRUE(store.Insert(test::KnownLine(kStation, StartOfTodayUtcMs()).records(), error)) << error;
  }
  // A port of 0 or less means no free port was found.
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string page;
  Json line;
  const test::CliOutput out = Serve(file, port, [&](httplib::Client& client) {
    // Assigning inside the predicate keeps the last answer, so the checks below see what the
    // server returned even when the wait times out.
    test::WaitUntil([&] { return (line = LineNow(client)).value("state", "") == "ok"; });
    // The page is fetched only after /api/line reports "ok".
    if (const auto r = client.Get("/")) page = r->body;
  });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  // The whole output is the one banner line; nothing else may be printed before Ctrl-C.
  EXPECT_EQ(out.text, "torvane-cli records: the line view of " + file + " on http://127.0.0.1:" + std::to_string(port) +
                          "/ (Ctrl-C ends it)\n");

  EXPECT_NE(page.find("<title>Torvane line</title>"), std::string::npos) << page;
  EXPECT_EQ(page.find(kStation), std::string::npos) << "the station's name reached the page as markup";
  EXPECT_NE(page.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"), std::string::npos);

  ASSERT_EQ(line.value("state", ""), "ok") << line;
  ASSERT_EQ(line["stations"].size(), 3u) << line;
  // '<' sorts before every letter, so the markup-named station comes first.
  EXPECT_EQ(line["stations"][0]["station"], kStation);
  EXPECT_EQ(line["worst_slots"][0]["station"], kStation);
  EXPECT_EQ(line["last_failures"].size(), 10u);
  // A cause with angle brackets stays plain text in the JSON.
  EXPECT_EQ(line["last_failures"][0]["cause"], "handset <gone> #2");
}

// A line view reads the file that is there at each refresh: one put in the
// store's place is read, a deleted one is said to be gone (not served from
// the file it opened first).
TEST(CliLineView, FollowsAStoreFileReplacedOrDeletedUnderIt) {
  test::TempDir dir;
  const std::string file = dir.dir() + "line.db";
  // Writes the known line into a new store at path, with the given station name.
  const auto make = [](const std::string& path, const std::string& station) {
    SqliteStore store(path);
    std::string error;
    EXPECT_TRUE(store.Insert(test::KnownLine(station, StartOfTodayUtcMs()).records(), error)) << error;
  };
  // Station A's name sorts first.
  make(file, "A-first");
  // The replacement is built before serving, so the rename swaps a finished store into the served
  // path.
  make(dir.dir() + "next.db", "A-second");
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const auto first_station = [](const Json& line) {
    return line.value("state", "") == "ok" ? line["stations"][0]["station"].get<std::string>() : "";
  };
  // Empty objects mean a step that timed out shows an empty answer in the checks below, not a
  // stale one.
  Json first = Json::object(), replaced = Json::object(), deleted = Json::object();
  const test::CliOutput out = Serve(file, port, [&](httplib::Client& client) {
    // Each step returns early if its wait times out; serve is still ended by SIGINT.
    if (!test::WaitUntil([&] { return first_station(first = LineNow(client)) == "A-first"; })) return;
    std::filesystem::rename(dir.dir() + "next.db", file);
    if (!test::WaitUntil([&] { return first_station(replaced = LineNow(client)) == "A-second"; })) return;
    std::filesystem::remove(file);
    test::WaitUntil([&] { return (deleted = LineNow(client)).value("state", "") == "unreachable"; });
  });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_EQ(first_station(first), "A-first") << first;
  EXPECT_EQ(first_station(replaced), "A-second") << replaced;
  ASSERT_EQ(deleted.value("state", ""), "unreachable") << deleted;
  EXPECT_EQ(deleted["error"], file + ": no job record store (no such file)");
  // The view must not recreate the deleted file.
  EXPECT_FALSE(std::filesystem::exists(file)) << "a line view made a store";
}

// A line view and the records queries only read: where there is no store,
// or a file that is none, they say so and make nothing.
TEST(CliLineView, ReadersRefuseWhatIsNoStoreAndCreateNothing) {
  test::TempDir dir;
  const std::string missing = dir.dir() + "mistyped.db";
  // A page-sized file of bytes that is not a database.
  const std::string damaged = dir.Write("damaged.db", std::string(4096, '\x7f'));
  const std::string damaged_said = damaged + ": not a job record store (file is damaged or not a database)\n";
  struct Refused {
    std::string args;
    std::string said;
  } refused[] = {
      {"records serve --listen :0 --records " + missing,
       "torvane-cli records: " + missing + ": no job record store (no such file)\n"},
      {"records list --records " + missing, "torvane-cli records: " + missing + ": no job record store (no such file)\n"},
      {"records serve --listen :0 --records " + damaged, "torvane-cli records: " + damaged_said},
      {"records yield --records " + damaged, "torvane-cli records: " + damaged_said},
      {"records export --records " + damaged, "torvane-cli records: " + damaged_said},
  };
  for (const Refused& r : refused) {
    const test::CliOutput out = test::RunCli(r.args);
    // Every reader exits 16 whether the store is missing or damaged.
    EXPECT_EQ(out.exit_code, 16) << r.args << "\n" << out.text;
    EXPECT_EQ(out.text, r.said) << r.args;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The damaged file keeps its bytes; no reader rewrites it.
  EXPECT_EQ(dir.ReadFile("damaged.db"), std::string(4096, '\x7f'));
}

// records yield --json: the table's figures as JSON.
TEST(CliLineView, YieldAsJson) {
  test::TempDir dir;
  const std::string file = dir.dir() + "line.db";
  {
    SqliteStore store(file);
    std::string error;
    ASSERT_TRUE(store.Insert(test::KnownLine().records(), error)) << error;
  }
  const test::CliOutput out = test::RunCli("records yield --json --from 2024-03-14 --records " + file, false);
  ASSERT_EQ(out.exit_code, 0) << out.text;
  ASSERT_TRUE(Json::accept(out.text)) << out.text;
  const Json rows = Json::parse(out.text);
  ASSERT_EQ(rows.size(), 2u) << rows;
  // Yield leaves no_handset and cancelled out: 13 passed of 13 + 1 = 14 judged gives 92.9 percent.
  EXPECT_EQ(rows[0], Json::parse(R"({"day":"2024-03-14","station":"A","platform":"Tessel","jobs":16,"passed":13,
      "failed":1,"yield_percent":92.9,"no_handset":1,"cancelled":1})"));
  EXPECT_EQ(rows[1]["station"], "B");
  EXPECT_EQ(rows[1]["yield_percent"], 80.0);
}

TEST(CliLineView, RefusesAnAddressInUseAndOptionsItWouldNotApply) {
  test::TempDir dir;
  const std::string records = " --records " + dir.dir() + "line.db";
  {
    SqliteStore store(dir.dir() + "line.db");
    std::string error;
    // Open makes an empty store, so the refusals below come from the address or options, not from
    // a missing file.
    ASSERT_TRUE(store.Open(error)) << error;
  }
  httplib::Server other;
  // The other server holds the port, so serve cannot listen there and exits 31.
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const test::CliOutput in_use = test::RunCli("records serve" + records + " --listen " + std::to_string(port));
  EXPECT_EQ(in_use.exit_code, 31) << in_use.text;
  EXPECT_EQ(in_use.text,
            "torvane-cli records: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");

  struct Refused {
    const char* args;
    const char* said;
  } refused[] = {
      {"records serve", "torvane-cli records: serve needs --listen HOST:PORT\n"},
      {"records list --listen :0", "torvane-cli records: --listen is for serve only\n"},
      {"records serve --listen :0 --station A", "torvane-cli records: serve shows the whole line; --from, --to, "},
      {"records serve --listen :0 --slot 2", "torvane-cli records: serve shows the whole line; --from, --to, "},
      {"records serve --listen 127.0.0.1:70000", "torvane-cli records: bad --listen '127.0.0.1:70000' has no port"},
      {"records serve --records none --listen :0", "torvane-cli records: records are switched off ('none')\n"},
  };
  for (const Refused& r : refused) {
    std::string args = r.args;
    // Arguments without --records get the empty store; the "none" case keeps its own.
    if (args.find("--records") == std::string::npos) args += records;
    const test::CliOutput out = test::RunCli(args);
    EXPECT_EQ(out.exit_code, 31) << r.args << "\n" << out.text;
    // Only the start is compared, because some messages go on past the text given; 70000 is above
    // the highest TCP port, 65535.
    EXPECT_EQ(out.text.rfind(r.said, 0), 0u) << r.args << "\n" << out.text;
  }
}

}  // namespace
}  // namespace torvane
