// torvane-cli with the station serial line: the test plays the bench supply
// or the jig controller on the far end of a pseudo-terminal mapped as COM1,
// against simulated handsets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/port_map.h"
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

// A jig's end of a line of its own, held open on the station's side too so
// that the line does not hang up between the program's opens.
struct JigEnd {
  JigEnd() { hold = open(far.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
  ~JigEnd() {
    if (hold >= 0) close(hold);
  }
  test::PtyPair far;
  int hold = -1;
};

// Plays the jig until `done`: every word the station sends (all are six
// bytes here) is answered with what `answer` gives for it (nothing for "").
// Returns everything heard.
std::string PlayJig(test::PtyPair& far, const std::atomic<bool>& done,
                    const std::function<std::string(const std::string&)>& answer) {
  std::string heard, word;
  while (!done) {
    word += far.Read(6 - word.size(), milliseconds(100));
    if (word.size() < 6) continue;
    heard += word;
    if (const std::string reply = answer(word); !reply.empty()) far.Write(reply);
    word.clear();
  }
  return heard;
}

std::vector<std::string> Words(const std::string& heard) {
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos + 6 <= heard.size(); pos += 6) words.push_back(heard.substr(pos, 4));
  return words;
}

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

// A supply that opened at the start but does not open again for the cycle
// is told; the workers keep waiting for the cycle that never comes until the
// operator stops the run.
TEST_F(CliStationLineTest, SupplyThatGoesAwayLeavesTheWorkersWaiting) {
  // Paced, the download takes seconds: the supply goes away well before the
  // cycle however late the test sees the job begin.
  sim::HandsetConfig config;
  config.firmware = true;
  StartHandsets({config}, true, {{1, far_.slave_path()}});
  const std::string link = dir_.dir() + "supply";
  for (const bool json : {false, true}) {
    std::filesystem::create_symlink(far_.slave_path(), link);
    const std::size_t commands_before = handsets_[0]->CommandLog().size();
    CliOutput out;
    std::thread run([&] {
      out = test::RunCliSignalled(Common() + " --ports COM5 " + (json ? "--json" : "--plain") +
                                      " --no-log --power-control --supply " + link + " --power-settle-ms 0",
                                  json ? "supply_error" : "Fail in Open", {SIGINT});
    });
    // The supply's line was opened before the job met the handset; it goes
    // away long before the download ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handsets_[0]->CommandLog().size() == commands_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::filesystem::remove(link);
    run.join();

    EXPECT_EQ(out.exit_code, 3) << out.text;
    if (!json) {
      EXPECT_NE(out.text.find(link + ": supply HP3632: Fail in Open the Port! (" + link + ": No such file or directory)"),
                std::string::npos)
          << out.text;
      EXPECT_NE(out.text.find("DOWNLOAD CANCELED"), std::string::npos) << out.text;
      continue;
    }
    const std::vector<nlohmann::json> errors = Events(out, "supply_error");
    ASSERT_EQ(errors.size(), 1u) << out.text;
    EXPECT_EQ(errors[0]["text"], " Fail in Open the Port! ");
    EXPECT_EQ(errors[0]["cause"], link + ": No such file or directory");
    EXPECT_EQ(Events(out, "nvm").size(), 1u) << "no reset without the cycle";
  }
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
  // A supply that is not there is found before any job, not when the first
  // handset waits for its power cycle.
  const std::string no_supply = dir_.dir() + "no-such-supply";
  dir_.WritePortMap({{1, far_.slave_path()}, {3, no_supply}, {5, handsets_[0]->SlavePath()}});
  const std::string no_supply_why = "(" + no_supply + ": No such file or directory)";
  const std::string map = dir_.ReadFile("ports.map");
  // The handset's port under two more names, and an image no reader could
  // finish: a FIFO without a writer.
  const std::string handset_link = dir_.dir() + "handset-link";
  std::filesystem::create_symlink(handsets_[0]->SlavePath(), handset_link);
  const std::string fifo = dir_.dir() + "fifo.s3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string station_on_com5 = "station --jig COM5" + Common().substr(std::string("flash").size());
  const std::string jig_on_link = "station --jig " + handset_link + Common().substr(std::string("flash").size());
  const std::string same_port = "a handset's port cannot serve the station line too";
  const struct {
    std::string args;
    int exit_code;
    std::string says;
    std::string map = {};  // ports.map for this run ("": the station's)
  } cases[] = {
      {Common() + " --ports COM5 --power-control --supply COM5", 31,
       "bad --supply 'COM5': COM5 is " + ResolvedDevicePath(handsets_[0]->SlavePath()) + ", the port of slot 1 (COM5)"},
      {Common() + " --ports " + handsets_[0]->SlavePath() + " --power-control --supply " + handset_link, 31, same_port},
      {station_on_com5 + " --ports COM5", 31, "bad --jig 'COM5': " + std::string("COM5 is ")},
      {jig_on_link + " --ports COM5", 31, same_port},
      {Common() + " --ports COM5 --records ''", 31, "--records '' names no store"},
      {Common() + " --ports COM5 --station-name 'line 1\nstation 2'", 31,
       "--station-name: the station name holds a control character (0x0A)"},
      {Common() + " --ports COM5 --station-name ''", 31, "--station-name '' names no station"},
      {"flash --program-dir " + dir_.dir() + " --platform Tessel_M1 --image " + fifo + " --ports COM5", 31,
       fifo + ": a FIFO (named pipe), not a file"},
      {Common() + " --ports COM5", 16, dir_.dir() + "ports.map line 3: not COMn=DEVICE (n from 1 to 255): \"COM5: ",
       "[Ports]\nCOM1=" + far_.slave_path() + "\nCOM5: " + handsets_[0]->SlavePath() + "\n"},
      {StationCommon() + " --ports COM5", 16, "ports.map line 1: the only section is [Ports]",
       "[Port]\nCOM1=" + far_.slave_path() + "\nCOM5=" + handsets_[0]->SlavePath() + "\n"},
      {Common() + " --ports COM5 --supply COM1", 31, "--supply requires --power-control"},
      {Common() + " --ports COM5 --power-control --supply COM1 --supply-model HP9999", 31, "HP9999"},
      {Common() + " --ports COM5 --power-control --supply COM1-COM2", 31, "one port, not a list"},
      {StationCommon() + " --ports COM5 --loop", 31, "--loop"},
      {station + " --ports COM5", 2, missing + ": Fail in Open the Port! (" + missing + ": No such file or directory)"},
      {Common() + " --ports COM5 --power-control --supply COM3", 2,
       "COM3: supply HP3632: Fail in Open the Port! " + no_supply_why},
      {StationCommon() + " --ports COM5 --power-control --supply " + no_supply + " --supply-model HP6632", 2,
       no_supply + ": supply HP6632: Fail in Open the Port! " + no_supply_why},
  };
  for (const auto& c : cases) {
    dir_.Write("ports.map", c.map.empty() ? map : c.map);
    // Each is refused at once: nothing waits on a FIFO or a port.
    const CliOutput out = test::RunCliWithin(c.args, std::chrono::seconds(20));
    EXPECT_EQ(out.exit_code, c.exit_code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << c.args << "\n" << out.text;
    EXPECT_TRUE(handsets_[0]->CommandLog().empty()) << c.args;
  }
  dir_.Write("ports.map", map);

  const CliOutput json = test::RunCli(Common() + " --ports COM5 --json --power-control --supply COM3", false);
  EXPECT_EQ(json.exit_code, 2) << json.text;
  const std::vector<nlohmann::json> events = JsonEvents(json.text);
  ASSERT_EQ(events.size(), 1u) << json.text;
  EXPECT_EQ(events[0]["event"], "error");
  EXPECT_EQ(events[0]["code"], 2);
  EXPECT_EQ(events[0]["name"], "ERR_COM");
  EXPECT_EQ(events[0]["text"], " Fail in Open the Port! ");
  EXPECT_EQ(events[0]["cause"], "supply COM3: " + no_supply + ": No such file or directory");

  EXPECT_TRUE(handsets_[0]->CommandLog().empty());
}

// The jig asks for a position without a port and sends an "ST" without a
// position; then it starts position 1, whose port does not open, and does
// not acknowledge the "FL01". Each is told; only position 1 ever starts, and
// position 2, which never ran, is no success in the summary.
TEST_F(CliStationLineTest, WhatTheJigGetsWrongIsReported) {
  const std::string missing = dir_.dir() + "no-such-handset";
  dir_.WritePortMap({{5, missing}, {6, missing + "-either"}});
  for (const bool json : {false, true}) {
    JigEnd end;
    ASSERT_TRUE(end.far.ok());
    ASSERT_GE(end.hold, 0);
    int polls_of_1 = 0, polls_of_2 = 0;
    std::atomic<bool> done{false};
    std::string heard;
    std::thread jig([&] {
      heard = PlayJig(end.far, done, [&](const std::string& word) -> std::string {
        if (word == "RD01\r\n") return ++polls_of_1 == 1 ? "ST07\r\n" : polls_of_1 == 2 ? "ST01\r\n" : "\r";
        // A NUL and a byte no text has: escaped where the operator reads them.
        if (word == "RD02\r\n") return ++polls_of_2 == 1 ? "ST\0\xFF\r\n"s : "\r"s;
        if (word == "FL01\r\n") return "XX\r\nXX\r\nXX\r\n";
        return "";
      });
    });
    const CliOutput out = test::RunCliSignalled(
        "station --jig " + end.far.slave_path() + Common().substr(std::string("flash").size()) +
            " --ports COM5-COM6 --no-log " + (json ? "--json" : "--plain"),
        json ? "\"no_te\"" : "jig did not acknowledge", {SIGINT});
    done = true;
    jig.join();

    // Position 1's port did not open: a fault of the port, counted as a
    // failure (ERR_COM), as the streak alarm counts it.
    EXPECT_EQ(out.exit_code, 2) << out.text;
    const std::vector<std::string> words = Words(heard);
    // No "OK" for position 7, which the station has not: only the start
    // it took is acknowledged, and that one ends with one "FL".
    ASSERT_GE(words.size(), 5u) << heard;
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 4),
              (std::vector<std::string>{"RD01", "RD02", "RD01", "OK01"}))
        << heard;
    EXPECT_EQ(std::count(words.begin(), words.end(), "OK07"), 0) << heard;
    EXPECT_EQ(std::count(words.begin(), words.end(), "FL01"), 1) << heard;
    for (std::size_t i = 4; i < words.size(); ++i) {
      EXPECT_TRUE(words[i] == "FL01" || words[i] == "RD01" || words[i] == "RD02") << heard;
    }

    if (!json) {
      std::size_t at = 0;
      for (const std::string line :
           {"jig asked for position 7: no port, not acknowledged\n",
            "jig sent \"ST\\x00\\xff\" without a position: not acknowledged, nothing starts\n",
            "jig: ST01: COM5 starts\n",
            "(position 1: FL01, no TE)", "jig did not acknowledge FL01: no TE01 (last line \"XX\")\n"}) {
        const std::size_t found = out.text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out.text;
        at = found + line.size();
      }
      EXPECT_EQ(out.text.find("ST07: "), std::string::npos) << out.text;
      EXPECT_NE(out.text.find("(not run)"), std::string::npos) << out.text;
      continue;
    }
    std::vector<nlohmann::json> problems = Events(out, "jig_problem");
    ASSERT_EQ(problems.size(), 3u) << out.text;
    for (nlohmann::json& p : problems) {
      p.erase("time");
      p.erase("t");
    }
    EXPECT_EQ(problems[0], (nlohmann::json{{"event", "jig_problem"}, {"problem", "no_port"}, {"position", 7},
                                           {"text", "ST07"}}));
    // The bytes as they came, as far as JSON text can hold them.
    EXPECT_EQ(problems[1], (nlohmann::json{{"event", "jig_problem"},
                                           {"problem", "no_position"},
                                           {"text", "ST\0\xEF\xBF\xBD"s}}));
    EXPECT_EQ(problems[2], (nlohmann::json{{"event", "jig_problem"},
                                           {"problem", "no_te"},
                                           {"word", "FL"},
                                           {"position", 1},
                                           {"port", "COM5"},
                                           {"text", "XX"}}));
    std::vector<std::pair<std::string, int>> jig_words;
    for (const nlohmann::json& e : Events(out, "jig")) jig_words.emplace_back(e["word"], e["position"]);
    EXPECT_EQ(jig_words, (std::vector<std::pair<std::string, int>>{{"ST", 7}, {"ST", 1}, {"OK", 1}, {"FL", 1}}))
        << out.text;
    const nlohmann::json summary = JsonEvents(out.text).back();
    ASSERT_EQ(summary["event"], "summary") << out.text;
    ASSERT_EQ(summary["ports"].size(), 2u) << out.text;
    EXPECT_EQ(summary["ports"][0]["name"], "ERR_COM");
    EXPECT_TRUE(summary["ports"][1]["code"].is_null()) << summary.dump();
    EXPECT_EQ(summary["ports"][1]["name"], "NOT_RUN");
  }
}

// A jig that gives nothing to the polls for its silence limit (30 s unless
// --jig-silence says otherwise; 6 s here) is told once, and so is its first
// answer after that. Plain and JSON runs side by side, each with a jig of
// its own.
TEST_F(CliStationLineTest, SilentJigIsToldAndSoIsItsReturn) {
  dir_.WritePortMap({{5, dir_.dir() + "no-such-handset"}, {6, dir_.dir() + "no-such-handset-either"}});
  struct Run {
    bool json = false;
    JigEnd end;
    std::string heard;
    CliOutput out;
  };
  Run runs[2];
  runs[1].json = true;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    ASSERT_TRUE(r.end.far.ok());
    ASSERT_GE(r.end.hold, 0);
    threads.emplace_back([&r, &done] {
      std::optional<std::chrono::steady_clock::time_point> first, previous;
      int answers = 0;
      r.heard = PlayJig(r.end.far, done, [&](const std::string& word) -> std::string {
        if (word.compare(0, 2, "RD") != 0) return "";
        const auto now = std::chrono::steady_clock::now();
        if (!first) first = now;
        // The station's read of the poll before this one began 6 s or more
        // into the silence and waited its 5 s for nothing: it has found the
        // jig silent by now.
        const bool found_silent = previous && *previous - *first >= std::chrono::seconds(6);
        previous = now;
        if (!found_silent) return "";
        switch (answers++) {
          case 0: return "ST07\r\n";
          case 1: return "ST\r\n";
          default: return "\r";
        }
      });
    });
  }
  std::vector<std::thread> programs;
  for (Run& r : runs) {
    programs.emplace_back([this, &r] {
      r.out = test::RunCliSignalled("station --jig " + r.end.far.slave_path() +
                                        Common().substr(std::string("flash").size()) +
                                        " --ports COM5-COM6 --no-log --records none --jig-silence 6 " +
                                        (r.json ? "--json" : "--plain"),
                                    r.json ? "\"no_position\"" : "without a position", {SIGINT}, false,
                                    std::chrono::seconds(150));
    });
  }
  for (std::thread& t : programs) t.join();
  done = true;
  for (std::thread& t : threads) t.join();

  for (const Run& r : runs) {
    EXPECT_EQ(r.out.exit_code, 0) << r.out.text;
    const std::vector<std::string> words = Words(r.heard);
    EXPECT_EQ(std::find(words.begin(), words.end(), "OK07"), words.end()) << r.heard;
    EXPECT_EQ(std::find(words.begin(), words.end(), "OK00"), words.end()) << r.heard;
  }

  const std::string& text = runs[0].out.text;
  const std::string silent_text = "jig has not answered for ";
  const std::size_t silent = text.find(silent_text);
  const std::size_t back = text.find("jig answers again after ");
  const std::size_t no_port = text.find("jig asked for position 7: no port, not acknowledged\n");
  ASSERT_NE(silent, std::string::npos) << text;
  ASSERT_NE(back, std::string::npos) << text;
  ASSERT_NE(no_port, std::string::npos) << text;
  EXPECT_LT(silent, back) << text;
  EXPECT_LT(back, no_port) << text;
  EXPECT_GE(std::stoi(text.substr(silent + silent_text.size())), 6) << text;
  EXPECT_EQ(text.find(silent_text, silent + 1), std::string::npos) << "told once\n" << text;
  EXPECT_NE(text.find(" s of silence\n", back), std::string::npos) << text;
  EXPECT_NE(text.find("jig sent \"ST\" without a position", no_port), std::string::npos) << text;

  const CliOutput& json = runs[1].out;
  std::vector<std::string> kinds;
  double silent_s = 0, back_s = 0;
  for (const nlohmann::json& e : JsonEvents(json.text)) {
    if (e["event"] == "jig_silent") silent_s = e["seconds"];
    if (e["event"] == "jig_back") back_s = e["seconds"];
    if (e["event"] == "jig_silent" || e["event"] == "jig_back" || e["event"] == "jig_problem") {
      kinds.push_back(e["event"].get<std::string>() + " " + e.value("problem", ""));
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"jig_silent ", "jig_back ", "jig_problem no_port",
                                             "jig_problem no_position"}))
      << json.text;
  EXPECT_GE(silent_s, 6.0) << json.text;
  EXPECT_GE(back_s, silent_s) << json.text;
}

}  // namespace
}  // namespace torvane
