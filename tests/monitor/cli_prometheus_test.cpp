// A Prometheus server scrapes torvane-cli's --metrics every second while it
// downloads into simulated handsets, one of which fails: what Prometheus
// holds after the run is what the run reported. Names that are no UTF-8 do
// not cost the scrape.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_flash_fixture.h"
#include "tests/monitor/prometheus_tools.h"
#include "tests/support/sim_fault.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using test::CliOutput;
using test::JsonEvents;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The series of an instant query's result by the values of `labels`.
std::map<std::vector<std::string>, double> BySeries(const nlohmann::json& result,
                                                    const std::vector<std::string>& labels) {
  std::map<std::vector<std::string>, double> series;
  for (const nlohmann::json& s : result) {
    std::vector<std::string> key;
    for (const std::string& label : labels) key.push_back(s["metric"].value(label, ""));
    series[key] = std::stod(s["value"][1].get<std::string>());
  }
  return series;
}

class CliPrometheusTest : public test::CliFlashTest {};

TEST_F(CliPrometheusTest, PrometheusHoldsWhatTheRunReported) {
  if (!test::HaveProgram("prometheus")) GTEST_SKIP() << "prometheus is not installed";
  sim::HandsetConfig unknown_flash;
  unknown_flash.faults.push_back(test::Fault("unknown-chip"));
  StartHandsets({sim::HandsetConfig{}, unknown_flash});
  const std::vector<std::string> ports{"COM5", "COM6"};
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  test::PrometheusServer prometheus("127.0.0.1:" + std::to_string(port), dir_.path() / "prometheus");
  ASSERT_EQ(prometheus.WaitReady(), "");

  const std::string up = std::string("up{job=\"") + test::PrometheusServer::kJob + "\"} == 1";
  bool scraped_after_end = false;
  std::string query_error;
  nlohmann::json jobs, started, states;
  // The run lingers until the Ctrl-C that follows Prometheus's first scrape
  // after the run's end.
  const CliOutput out = test::RunCliSignalled(
      Common() + " --ports COM5-COM6 --no-log --json --records none --metrics :" + std::to_string(port) +
          " --metrics-linger 3600",
      "\"event\":\"linger\"", {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0), [&] {
        const double ended = WallSeconds();
        // Prometheus may stamp a scrape a few milliseconds off its start.
        scraped_after_end = test::WaitUntil([&] {
          const nlohmann::json stamp = prometheus.Query("timestamp(" + up + ")", &query_error);
          return stamp.size() == 1 && std::stod(stamp[0]["value"][1].get<std::string>()) > ended + 0.05;
        });
        jobs = prometheus.Query("torvane_jobs_total", &query_error);
        started = prometheus.Query("torvane_jobs_started_total", &query_error);
        states = prometheus.Query("torvane_slot_state == 1", &query_error);
      });
  ASSERT_TRUE(scraped_after_end) << query_error << "\n" << out.text;

  // What the run reported, a slot being the port's place in --ports.
  std::map<std::vector<std::string>, double> expected_jobs, expected_started, expected_states;
  for (const nlohmann::json& e : JsonEvents(out.text)) {
    if (e["event"] != "result") continue;
    std::string slot;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (e["port"] == ports[i]) slot = std::to_string(i + 1);
    }
    ++expected_jobs[{e["name"].get<std::string>(), slot}];
    ++expected_started[{slot}];
    expected_states[{slot, e["name"] == "SUCCESS" ? "done" : "failed"}] = 1;
  }
  // The summary, then the linger that Ctrl-C ended.
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_GE(events.size(), 2u) << out.text;
  ASSERT_EQ(events.back()["event"], "linger") << out.text;
  const nlohmann::json summary = events[events.size() - 2];
  ASSERT_EQ(summary["event"], "summary") << out.text;
  EXPECT_EQ(out.exit_code, summary["exit_code"]) << out.text;
  // The fixture: one handset passes, the other fails.
  ASSERT_EQ(expected_states, (std::map<std::vector<std::string>, double>{{{"1", "done"}, 1}, {{"2", "failed"}, 1}}))
      << out.text;

  EXPECT_EQ(BySeries(jobs, {"result", "slot"}), expected_jobs) << jobs.dump();
  EXPECT_EQ(BySeries(started, {"slot"}), expected_started) << started.dump();
  EXPECT_EQ(BySeries(states, {"slot", "phase"}), expected_states) << states.dump();
}

// Names that are no UTF-8 (a station name of the bytes 0xFF 0xFE, a platform
// section written in Latin-1) become valid text where they enter: promtool
// takes the exposition, and Prometheus keeps the station's series.
TEST_F(CliPrometheusTest, NamesThatAreNoUtf8KeepTheScrape) {
  if (!test::HaveProgram("prometheus") || !test::HaveProgram("promtool")) {
    GTEST_SKIP() << "prometheus and promtool are not installed";
  }
  const std::string replaced = "\xEF\xBF\xBD";
  dir_.Write("platformTessel.def", test::ReadLog(dir_, "platformTessel.def") +
                                       "\n[Tessel_Caf\xE9]\nMIT=1\nSetupLoader=setuploader.s3\n"
                                       "SetupLoaderBaseAddr=0x40000000\nFlashLoader=flashloader.s3\n"
                                       "FlashLoaderBaseAddr=0x40020000\nStackBaseAddr=0x4003FFF0\n"
                                       "Flash0=0x00000000,16\n");
  StartHandsets({sim::HandsetConfig{}});
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  test::PrometheusServer prometheus("127.0.0.1:" + std::to_string(port), dir_.path() / "prometheus");
  ASSERT_EQ(prometheus.WaitReady(), "");

  std::string metrics, query_error;
  nlohmann::json info, up;
  const CliOutput out = test::RunCliSignalled(
      "flash --program-dir " + dir_.dir() + " --platform Tessel_Caf\xE9 --image " + dir_.dir() +
          "fw.s3 --station-name \xFF\xFE --ports COM5 --no-log --json --records none --metrics :" +
          std::to_string(port) + " --metrics-linger 3600",
      "\"event\":\"linger\"", {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0), [&] {
        httplib::Client client("127.0.0.1", port);
        if (auto r = client.Get("/metrics")) metrics = r->body;
        // Both asked in every round: a scrape that lands between the two
        // queries of one round is seen by both in the next.
        test::WaitUntil([&] {
          info = prometheus.Query("torvane_station_info", &query_error);
          up = prometheus.Query(std::string("up{job=\"") + test::PrometheusServer::kJob + "\"}", &query_error);
          return !info.empty() && !up.empty();
        });
      });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_NE(metrics.find("station=\"" + replaced + replaced + "\",platform=\"Tessel_Caf" + replaced + "\""),
            std::string::npos)
      << metrics;
  const test::ToolOutput check = test::PromtoolCheck(metrics);
  EXPECT_EQ(check.exit_code, 0) << check.said << metrics;
  EXPECT_EQ(check.said, "") << metrics;

  ASSERT_EQ(info.size(), 1u) << query_error << info.dump();
  EXPECT_EQ(info[0]["metric"]["station"], replaced + replaced) << info.dump();
  EXPECT_EQ(info[0]["metric"]["platform"], "Tessel_Caf" + replaced) << info.dump();
  ASSERT_EQ(up.size(), 1u) << up.dump();
  EXPECT_EQ(up[0]["value"][1], "1") << up.dump();
}

}  // namespace
}  // namespace torvane
