// torvane-cli with --metrics and the failure-streak alarm, against
// simulated handsets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_flash_fixture.h"
#include "tests/monitor/prometheus_tools.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sim_fault.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using test::CliOutput;
using test::JsonEvents;

// Runs torvane-cli with `args`; once a line of its output holds `trigger`,
// calls `at_trigger`, then ends the run with Ctrl-C.
CliOutput RunCliUntil(const std::string& args, const std::string& trigger, const std::function<void()>& at_trigger) {
  return test::RunCliSignalled(args, trigger, {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0),
                               at_trigger);
}

// The value of the sample `series` (name and labels) in an exposition, or
// -1 when it has none.
long long SampleValue(const std::string& exposition, const std::string& series) {
  const std::size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::atoll(exposition.c_str() + at + 1 + series.size() + 1);
}

class CliMetricsTest : public test::CliFlashTest {};

TEST_F(CliMetricsTest, MetricsAnswerDuringTheRun) {
  StartHandsets({sim::HandsetConfig{}});
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string metrics, slots;
  const CliOutput out =
      RunCliUntil(Common() + " --ports COM5 --no-log --json --loop --metrics :" + std::to_string(port),
                  "\"passes\":1", [&] {
                    httplib::Client client("127.0.0.1", port);
                    // The job counts once it is over (its record written),
                    // a moment after its result line.
                    test::WaitUntil([&] {
                      if (auto r = client.Get("/metrics")) metrics = r->body;
                      return SampleValue(metrics, R"(torvane_jobs_total{result="SUCCESS",slot="1"})") >= 1;
                    });
                    if (auto r = client.Get("/api/slots")) slots = r->body;
                  });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  // The loop goes on: later jobs may have counted by the time of the scrape.
  const long long jobs = SampleValue(metrics, R"(torvane_jobs_total{result="SUCCESS",slot="1"})");
  EXPECT_GE(jobs, 1) << metrics;
  EXPECT_NE(metrics.find(R"(torvane_slot_info{slot="1",port="COM5"} 1)"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(platform="Tessel_M1",image_crc=")"), std::string::npos) << metrics;
  EXPECT_GE(SampleValue(metrics, R"(torvane_bytes_written_total{slot="1"})"), 200000 * jobs) << metrics;
  ASSERT_FALSE(slots.empty());
  const nlohmann::json j = nlohmann::json::parse(slots);
  EXPECT_EQ(j["slots"][0]["port"], "COM5");
  EXPECT_GE(j["slots"][0]["passes"].get<int>(), 1) << slots;
}

// A port another program listens on stops the run before any port opens:
// the reason on stderr and as the JSON error event.
TEST_F(CliMetricsTest, APortInUseRefusesTheRunBeforeAnyJob) {
  StartHandsets({sim::HandsetConfig{}});
  httplib::Server other;
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const CliOutput out =
      test::RunCli(Common() + " --ports COM5 --no-log --json --metrics 127.0.0.1:" + std::to_string(port), false);
  EXPECT_EQ(out.exit_code, 31) << out.text;
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_EQ(events.size(), 1u) << out.text;
  EXPECT_EQ(events[0]["event"], "error");
  EXPECT_EQ(events[0]["cause"],
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use")
      << out.text;
  EXPECT_FALSE(FlashMatches(*handsets_[0]));

  const CliOutput plain = test::RunCli(Common() + " --ports COM5 --no-log --plain --metrics " + std::to_string(port));
  EXPECT_EQ(plain.exit_code, 31) << plain.text;
  EXPECT_NE(plain.text.find("torvane-cli flash: cannot listen on 127.0.0.1:" + std::to_string(port) +
                            ": Address already in use\n"),
            std::string::npos)
      << plain.text;
  EXPECT_EQ(plain.text.find("COM5"), std::string::npos) << plain.text;
  EXPECT_EQ(test::RunCli(Common() + " --ports COM5 --metrics 127.0.0.1:99999").exit_code, 31);
}

// At a station the jig is never polled: no position starts.
TEST_F(CliMetricsTest, AStationRefusesAPortInUseBeforeItPollsTheJig) {
  test::PtyPair jig;
  ASSERT_TRUE(jig.ok());
  // Held open, so that what the program sent stays readable after it ended.
  const int hold = open(jig.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  StartHandsets({sim::HandsetConfig{}}, false, {{1, jig.slave_path()}});
  httplib::Server other;
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const std::string station = "station --jig COM1" + Common().substr(std::string("flash").size());
  const CliOutput out =
      test::RunCli(station + " --ports COM5 --no-log --json --metrics 127.0.0.1:" + std::to_string(port), false);
  close(hold);
  EXPECT_EQ(out.exit_code, 31) << out.text;
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_EQ(events.size(), 1u) << out.text;
  EXPECT_EQ(events[0]["event"], "error");
  // The program has ended: anything it sent the jig is there to read.
  EXPECT_EQ(jig.Read(6, std::chrono::milliseconds(100)), "");
}

// A handset whose flash is never known fails job after job: the alarm is
// said once when the streak reaches its threshold.
TEST_F(CliMetricsTest, AFailureStreakRaisesOneAlarm) {
  sim::HandsetConfig bad;
  bad.faults.push_back(test::Fault("unknown-chip"));
  StartHandsets({bad});
  const CliOutput out = RunCliUntil(Common() + " --ports COM5 --no-log --json --loop --streak-alarm 2",
                                    "\"failures\":3", [] {});
  EXPECT_EQ(out.exit_code, 4) << out.text;
  int alarms = 0;
  for (const nlohmann::json& e : JsonEvents(out.text)) {
    if (e["event"] != "streak") continue;
    ++alarms;
    EXPECT_EQ(e["port"], "COM5");
    EXPECT_EQ(e["failures"], 2);
    EXPECT_EQ(e["name"], "ERR_FLASHTYPE");
    EXPECT_EQ(e["text"], "COM5: 2 failures in a row (ERR_FLASHTYPE): check the cable and the fixture");
  }
  EXPECT_EQ(alarms, 1) << out.text;
}

// A run that ends goes on serving for --metrics-linger, until Ctrl-C: the
// last scrape sees the job's end and the record that could not reach its
// store. promtool accepts what the real run served.
TEST_F(CliMetricsTest, AfterTheRunItServesTheEndUntilTheLingerEnds) {
  StartHandsets({sim::HandsetConfig{}});
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string metrics;
  bool spooled = false;
  // Nothing listens on port 1: the record stays in the spool. The linger is
  // longer than the run's limit, so only the Ctrl-C can end it in time.
  const CliOutput out = RunCliUntil(Common() + " --ports COM5 --no-log --json --records postgresql://127.0.0.1:1/none" +
                                        " --metrics :" + std::to_string(port) + " --metrics-linger 3600",
                                    "\"event\":\"linger\"", [&] {
                                      httplib::Client client("127.0.0.1", port);
                                      spooled = test::WaitUntil([&] {
                                        const auto r = client.Get("/metrics");
                                        if (r) metrics = r->body;
                                        return metrics.find("\ntorvane_records_spooled 1\n") != std::string::npos;
                                      });
                                    });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_TRUE(spooled) << metrics;
  EXPECT_NE(metrics.find(R"(torvane_jobs_total{result="SUCCESS",slot="1"} 1)"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(torvane_slot_state{slot="1",phase="done"} 1)"), std::string::npos) << metrics;
  // A flash run without --supply has no station line.
  EXPECT_EQ(metrics.find("torvane_station_line_"), std::string::npos) << metrics;
  if (test::HaveProgram("promtool")) {
    const test::ToolOutput check = test::PromtoolCheck(metrics);
    EXPECT_EQ(check.exit_code, 0) << check.said << metrics;
    EXPECT_EQ(check.said, "") << metrics;
  }

  const CliOutput alone = test::RunCli(Common() + " --ports COM5 --no-log --metrics-linger 5");
  EXPECT_EQ(alone.exit_code, 31) << alone.text;
  EXPECT_NE(alone.text.find("--metrics-linger requires --metrics"), std::string::npos) << alone.text;
}

// A station's jig and supply each have their line's health: the jig's age
// of its last reply once it answered, the errors of both; the supply never
// answers and has no age.
TEST_F(CliMetricsTest, AStationShowsHowItsLinePeersAnswer) {
  test::PtyPair jig, supply;
  ASSERT_TRUE(jig.ok());
  ASSERT_TRUE(supply.ok());
  // Held open, so that the lines do not hang up between the program's opens.
  const int hold_jig = open(jig.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int hold_supply = open(supply.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(hold_jig, 0);
  ASSERT_GE(hold_supply, 0);
  // Position 1's port does not open: its job fails at once and is reported.
  dir_.WritePortMap({{1, jig.slave_path()}, {3, supply.slave_path()}, {5, dir_.dir() + "no-such-handset"}});
  std::atomic<bool> done{false};
  std::thread jig_end([&] {
    bool started = false;
    std::string word;
    while (!done) {
      word += jig.Read(6 - word.size(), std::chrono::milliseconds(100));
      if (word.size() < 6) continue;
      // The first poll starts position 1; later ones get a bare line end,
      // so that the stop does not wait for a reply that never comes.
      if (word == "RD01\r\n") {
        jig.Write(started ? "\r" : "ST01\r\n");
        started = true;
      }
      if (word == "FL01\r\n") jig.Write("TE01\r\n");
      word.clear();
    }
  });
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string metrics;
  const CliOutput out = RunCliUntil(
      "station --jig COM1" + Common().substr(std::string("flash").size()) +
          " --ports COM5 --no-log --json --records none --power-control --supply COM3 --metrics :" +
          std::to_string(port),
      "\"word\":\"TE\"", [&] {
        httplib::Client client("127.0.0.1", port);
        if (auto r = client.Get("/metrics")) metrics = r->body;
      });
  done = true;
  jig_end.join();
  close(hold_jig);
  close(hold_supply);
  // Position 1's port never opened: a port fault, ERR_COM.
  EXPECT_EQ(out.exit_code, 2) << out.text;
  const std::regex jig_age(R"(\ntorvane_station_line_last_reply_age_seconds\{peer="jig"\} [0-9]+\.[0-9]{3}\n)");
  EXPECT_TRUE(std::regex_search(metrics, jig_age)) << metrics;
  EXPECT_NE(metrics.find("\ntorvane_station_line_errors_total{peer=\"jig\"} 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\ntorvane_station_line_errors_total{peer=\"supply\"} 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("last_reply_age_seconds{peer=\"supply\"}"), std::string::npos) << metrics;
  // --records none: no spool to count.
  EXPECT_EQ(metrics.find("torvane_records_spooled"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace torvane
