// torvane-cli with the station serial line: the test plays the bench supply
// or the jig controller on the far end of a pseudo-terminal mapped as COM1,
// against simulated handsets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sim_handset.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/pty_pair.h"

namespace torvane {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using test::CliOutput;
using test::JsonEvents;

class CliStationLineTest : public test::CliFlashTest {
 protected:
  void SetUp() override {
    CliFlashTest::SetUp();
    ASSERT_TRUE(far_.ok());
    // Held open by the test, the line does not hang up between the
    // program's opens, so the far end reads with its own time-outs.
    hold_ = open(far_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(hold_, 0);
  }
  void TearDown() override {
    if (hold_ >= 0) close(hold_);
  }

  // Handsets on COM5, ... and the far end on COM1.
  void StartStation(std::vector<sim::HandsetConfig> configs) {
    for (sim::HandsetConfig& c : configs) c.firmware = true;
    StartHandsets(std::move(configs), false, {{1, far_.slave_path()}});
  }

  std::string StationCommon() const { return "station --jig COM1" + Common().substr(std::string("flash").size()); }

  static std::vector<nlohmann::json> Events(const CliOutput& out, const std::string& kind) {
    std::vector<nlohmann::json> events;
    for (const nlohmann::json& e : JsonEvents(out.text)) {
      if (e["event"] == kind) events.push_back(e);
    }
    return events;
  }

  test::PtyPair far_;
  int hold_ = -1;
};

// Two workers wait for the power cycle: the supply is switched off and, a
// second later, on again, once for both, and both NVM resets then succeed.
TEST_F(CliStationLineTest, SupplyCyclesOnceForAllWaitingWorkers) {
  sim::HandsetConfig config;
  config.nvm_done_from = 2;
  StartStation({config, config});
  CliOutput out;
  std::thread run([&] {
    out = test::RunCli(Common() + " --ports COM5-COM6 --json --no-log --power-control --supply COM1 "
                                  "--supply-model IPS-18B10 --power-settle-ms 0 --nvm-finish-ms 0",
                       false);
  });
  const std::string off = far_.Read(16, std::chrono::seconds(90));
  const auto off_seen = std::chrono::steady_clock::now();
  const std::string on = far_.Read(15, std::chrono::seconds(5));
  const auto on_seen = std::chrono::steady_clock::now();
  run.join();
  const std::string rest = far_.Read(64, milliseconds(300));

  EXPECT_EQ(off + on + rest, "OUTP:STAT OFF\r\n\0OUTP:STAT ON\r\n\0"s);
  // The far end may see the first command a little late, never the second
  // one early.
  EXPECT_GE(on_seen - off_seen, milliseconds(1000 - 50));
  EXPECT_EQ(out.exit_code, 0) << out.text;
  for (const std::string port : {"COM5", "COM6"}) {
    int resets = 0, results = 0;
    for (const nlohmann::json& e : JsonEvents(out.text)) {
      if (e.value("port", "") != port) continue;
      if (e["event"] == "nvm" && e["phase_name"] == "reset") ++resets;
      if (e["event"] == "result") {
        ++results;
        EXPECT_EQ(e["text"], "DOWNLOAD OK") << e.dump();
        EXPECT_EQ(e["phase"], "NVM") << e.dump();
      }
    }
    EXPECT_EQ(resets, 1) << port << "\n" << out.text;
    EXPECT_EQ(results, 1) << port << "\n" << out.text;
  }
  EXPECT_EQ(Events(out, "power").size(), 2u) << out.text;
  const std::vector<nlohmann::json> supply = Events(out, "supply");
  ASSERT_EQ(supply.size(), 1u) << out.text;
  EXPECT_EQ(supply[0]["sent"], nlohmann::json::array({"OUTP:STAT OFF", "OUTP:STAT ON"}));
  EXPECT_EQ(supply[0]["model"], "IPS-18B10");
  EXPECT_EQ(supply[0]["port"], "COM1");
}

// A supply that cannot be opened is told; the workers keep waiting for the
// cycle that never comes until the operator stops the run.
TEST_F(CliStationLineTest, SupplyThatDoesNotOpenLeavesTheWorkersWaiting) {
  StartStation({sim::HandsetConfig{}});
  const std::string missing = dir_.dir() + "no-such-supply";
  dir_.Write("ports.map", "[Ports]\nCOM1=" + missing + "\nCOM5=" + handsets_[0]->SlavePath() + "\n");

  const CliOutput plain = test::RunCliSignalled(
      Common() + " --ports COM5 --plain --no-log --power-control --supply COM1 --power-settle-ms 0", "Fail in Open",
      {SIGINT});
  EXPECT_EQ(plain.exit_code, 3) << plain.text;
  EXPECT_NE(plain.text.find("COM1: supply HP3632: Fail in Open the Port! (" + missing + ": No such file or directory)"),
            std::string::npos)
      << plain.text;
  EXPECT_NE(plain.text.find("DOWNLOAD CANCELED"), std::string::npos) << plain.text;

  const CliOutput json = test::RunCliSignalled(
      Common() + " --ports COM5 --json --no-log --power-control --supply COM1 --power-settle-ms 0", "supply_error",
      {SIGINT});
  EXPECT_EQ(json.exit_code, 3) << json.text;
  const std::vector<nlohmann::json> errors = Events(json, "supply_error");
  ASSERT_EQ(errors.size(), 1u) << json.text;
  EXPECT_EQ(errors[0]["text"], " Fail in Open the Port! ");
  EXPECT_EQ(errors[0]["cause"], missing + ": No such file or directory");
  EXPECT_EQ(Events(json, "nvm").size(), 1u) << "no reset without the cycle";
}

// Auto mode: the jig seats a handset in position 1 and says so; the station
// acknowledges, downloads, reports the success and hears the jig's
// acknowledgement, and polls again once the position is free.
TEST_F(CliStationLineTest, StationStartsWhatTheJigSaysAndReportsTheResult) {
  StartStation({sim::HandsetConfig{}});
  std::string jig_heard;
  std::thread jig([&] {
    jig_heard += far_.Read(6, std::chrono::seconds(10));
    far_.Write("ST01\r\n");
    jig_heard += far_.Read(6, std::chrono::seconds(5));
    // Nothing more until the job ends: a running position is not polled.
    jig_heard += far_.Read(6, std::chrono::seconds(90));
    far_.Write("TE01\r\n");
    // The next polls: answered with a bare line end, so that the stop does
    // not wait for a reply that never comes.
    for (std::string more; !(more = far_.Read(6, std::chrono::seconds(3))).empty();) {
      jig_heard += more;
      far_.Write("\r");
    }
  });
  const CliOutput out = test::RunCliSignalled(StationCommon() + " --ports COM5 --json --no-log", "\"word\":\"TE\"",
                                              {SIGINT});
  jig.join();

  ASSERT_EQ(jig_heard.substr(0, 18), "RD01\r\nOK01\r\nPS01\r\n") << jig_heard;
  for (std::size_t pos = 18; pos < jig_heard.size(); pos += 6) EXPECT_EQ(jig_heard.substr(pos, 6), "RD01\r\n");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  std::vector<std::string> words;
  for (const nlohmann::json& e : Events(out, "jig")) {
    words.push_back(e["word"]);
    EXPECT_EQ(e["position"], 1) << e.dump();
    EXPECT_EQ(e["port"], "COM5") << e.dump();
    if (e["word"] == "PS") {
      EXPECT_EQ(e["acknowledged"], true);
    }
  }
  EXPECT_EQ(words, (std::vector<std::string>{"ST", "OK", "PS", "TE"})) << out.text;
  const std::vector<nlohmann::json> results = Events(out, "result");
  ASSERT_EQ(results.size(), 1u) << out.text;
  EXPECT_EQ(results[0]["text"], "DOWNLOAD OK");
  const nlohmann::json summary = JsonEvents(out.text).back();
  ASSERT_EQ(summary["event"], "summary") << out.text;
  EXPECT_EQ(summary["ports"][0]["passes"], 1);
  EXPECT_EQ(summary["ports"][0]["failures"], 0);
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
}

TEST_F(CliStationLineTest, RefusedBeforeAnyJobStarts) {
  StartStation({sim::HandsetConfig{}});
  const std::string missing = dir_.dir() + "no-such-jig";
  const std::string station = "station --jig " + missing + Common().substr(std::string("flash").size());
  const struct {
    std::string args;
    int exit_code;
    std::string says;
  } cases[] = {
      {Common() + " --ports COM5 --supply COM1", 31, "--supply requires --power-control"},
      {Common() + " --ports COM5 --power-control --supply COM1 --supply-model HP9999", 31, "HP9999"},
      {Common() + " --ports COM5 --power-control --supply COM1-COM2", 31, "one port, not a list"},
      {StationCommon() + " --ports COM5 --loop", 31, "--loop"},
      {station + " --ports COM5", 2, missing + ": Fail in Open the Port! (" + missing + ": No such file or directory)"},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCli(c.args);
    EXPECT_EQ(out.exit_code, c.exit_code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << c.args << "\n" << out.text;
  }
  EXPECT_TRUE(handsets_[0]->CommandLog().empty());
}

}  // namespace
}  // namespace torvane
