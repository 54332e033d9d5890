// torvane-cli flash against simulated handsets, as a script would run it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "sim/sim_handset.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/sim_fault.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Output = test::CliOutput;
using test::CliFlashTest;
using test::JsonEvents;
using test::ReadLog;
using test::RunCliSignalled;

test::CliOutput RunCli(const std::string& args) { return test::RunCli(args, false); }

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

test::CliOutput RunCliInterrupted(const std::string& args, const std::string& trigger) {
  return RunCliSignalled(args, trigger, {SIGINT});
}

TEST_F(CliFlashTest, JsonEventsAndAFailingPortSetTheExitCode) {
  sim::HandsetConfig good;
  sim::HandsetConfig bad;
  bad.faults.push_back(test::Fault("unknown-chip"));
  StartHandsets({good, bad});

  const Output out = RunCli(Common() + " --ports COM5-COM6 --baud 460800 --json");
  EXPECT_EQ(out.exit_code, 4) << out.text;  // ERR_FLASHTYPE of COM6
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_FALSE(events.empty());
  const nlohmann::json& summary = events.back();
  ASSERT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["exit_code"], 4);
  for (const auto& e : events) {
    EXPECT_TRUE(e.contains("time") && e.contains("t")) << e.dump();
    if (e["event"] == "stage") {
      EXPECT_TRUE(e["stage_name"] == "programming" || e["stage_name"] == "read-back") << e.dump();
    }
  }
  EXPECT_EQ(summary["ports"][0]["text"], "DOWNLOAD OK");
  EXPECT_EQ(summary["ports"][0]["bytes"], 200000);
  EXPECT_EQ(summary["ports"][0]["verify_after"], true) << summary.dump();
  EXPECT_EQ(summary["ports"][1]["name"], "ERR_FLASHTYPE");
  // The failure says where and why, in the result event and the summary.
  // The flash type is learnt after the loaders ran: the failure is theirs.
  EXPECT_EQ(summary["ports"][1]["phase"], "loaders") << summary.dump();
  EXPECT_FALSE(summary["ports"][1].value("cause", "").empty()) << summary.dump();
  EXPECT_FALSE(summary["ports"][0].contains("cause")) << summary.dump();
  EXPECT_EQ(summary["ports"][1]["text"], " ERR_FLASH_DEVICE! ");
  bool saw_progress = false, saw_log = false;
  std::map<std::string, int> results;
  for (const auto& e : events) {
    saw_progress = saw_progress || (e["event"] == "progress" && e["port"] == "COM5");
    saw_log = saw_log || (e["event"] == "log" && e["text"] == "TalkToFlashloader: OK");
    // Each port's messages come in the order its worker sent them: the
    // result ends them (only the elapsed-time log line may follow).
    // The summary and the station's own events (the recipe in force) are
    // no port's.
    if (e["event"] == "summary" || e["event"] == "recipe") continue;
    const std::string port = e["port"];
    if (e["event"] == "result") {
      ++results[port];
      EXPECT_EQ(e["verify_after"], true) << e.dump();
    } else if (results[port] > 0) {
      EXPECT_EQ(e["event"], "log") << port << " after its result: " << e.dump();
    }
  }
  EXPECT_EQ(results, (std::map<std::string, int>{{"COM5", 1}, {"COM6", 1}}));
  EXPECT_TRUE(saw_progress);
  EXPECT_TRUE(saw_log);
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "TorvaneCOM5.txt"));
}

TEST_F(CliFlashTest, PlainOutputEndsWithASummaryAndNoLogsOnRequest) {
  StartHandsets({sim::HandsetConfig{}});
  const Output out = RunCli(Common() + " --ports COM5 --no-log --plain");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_NE(out.text.find("COM5     DOWNLOAD OK"), std::string::npos) << out.text;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "TorvaneCOM5.txt"));
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
}

TEST_F(CliFlashTest, InterruptStopsEveryPortAndStillSummarises) {
  // Handsets that take the line's time: the download is still running when
  // the interrupt comes. A closed terminal and a termination request end
  // the run the same way.
  for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    // Fresh handsets each time: a stopped job leaves its flash loader running.
    StartHandsets({sim::HandsetConfig{}, sim::HandsetConfig{}}, true);
    const Output out = RunCliSignalled(Common() + " --ports COM5-COM6 --no-log --json", "\"progress\"", {sig});
    EXPECT_EQ(out.exit_code, 3) << out.text;  // ERR_ABORT
    const std::vector<nlohmann::json> events = JsonEvents(out.text);
    ASSERT_FALSE(events.empty()) << out.text;
    const nlohmann::json& summary = events.back();
    ASSERT_EQ(summary["event"], "summary") << out.text;
    ASSERT_EQ(summary["ports"].size(), 2u);
    for (const auto& port : summary["ports"]) {
      EXPECT_EQ(port["text"], "DOWNLOAD CANCELED") << port.dump();
      EXPECT_EQ(port["name"], "ERR_ABORT");
      // Only what was sent before the stop counts.
      EXPECT_LT(port["bytes"], 200000) << port.dump();
    }
  }
}

TEST_F(CliFlashTest, BadInvocations) {
  EXPECT_EQ(RunCli(Common()).exit_code, 31);                                   // no ports
  EXPECT_EQ(RunCli(Common() + " --ports COM1-COM33").exit_code, 31);           // one more than the slots
  EXPECT_EQ(RunCli(Common() + " --ports COM5 --baud 12345").exit_code, 31);
  EXPECT_EQ(RunCli("flash --program-dir " + dir_.dir() + " --platform Nowhere --image x --ports COM5").exit_code, 30);
  // With --json a start-up failure is one error event on stdout.
  const Output json = RunCli("flash --program-dir " + dir_.dir() + " --platform Nowhere --image x --ports COM5 --json");
  EXPECT_EQ(json.exit_code, 30);
  const std::vector<nlohmann::json> events = JsonEvents(json.text);
  ASSERT_EQ(events.size(), 1u) << json.text;
  EXPECT_EQ(events[0]["event"], "error");
  EXPECT_EQ(events[0]["name"], "ERR_BAD_PLATFORM");
  // A port that does not exist fails with the communication error.
  const Output missing = test::RunCli(Common() + " --ports COM99 --plain");
  EXPECT_EQ(missing.exit_code, 2) << missing.text;
  EXPECT_NE(missing.text.find(" COMM SETTING ERROR! "), std::string::npos);
  // ... and the cause on stderr: the device and the system's reason; after
  // the table the failure again with its cause, and a line of totals.
  EXPECT_NE(missing.text.find("COM99: /dev/ttyS98: No such file or directory"), std::string::npos) << missing.text;
  EXPECT_NE(missing.text.find("failed:\n  COM99 ERR_COM (open: /dev/ttyS98: No such file or directory)\n"),
            std::string::npos)
      << missing.text;
  EXPECT_NE(missing.text.find("1 port: 0 passed, 1 failed \xE2\x80\x94 COM99 ERR_COM (open: "), std::string::npos)
      << missing.text;
}

// Two slots on one device used to start both jobs on it, and the program
// then hung for ever, deaf to Ctrl-C. Every way of naming a device twice must
// be refused before any port is opened.
TEST_F(CliFlashTest, TwoSlotsOnOneDeviceAreRefusedBeforeAnyPortStarts) {
  StartHandsets({sim::HandsetConfig{}, sim::HandsetConfig{}});
  const std::string slave = handsets_[0]->SlavePath();
  std::filesystem::create_symlink(slave, dir_.path() / "by-id-link");
  const struct {
    std::string ports;
    std::string names;  // the two slots the message must name
  } cases[] = {
      {"COM5,COM5", "slot 1 (COM5) and slot 2 (COM5)"},
      {"COM5-COM6,COM6", "slot 2 (COM6) and slot 3 (COM6)"},
      {slave + ",COM5", "slot 1 (" + slave + ") and slot 2 (COM5)"},
      {"COM6,COM5," + dir_.dir() + "by-id-link", "slot 2 (COM5) and slot 3 (" + dir_.dir() + "by-id-link)"},
  };
  for (const auto& c : cases) {
    const Output out = test::RunCliWithin(Common() + " --ports " + c.ports + " --plain", std::chrono::seconds(20));
    EXPECT_FALSE(out.timed_out) << c.ports << "\n" << out.text;
    EXPECT_EQ(out.exit_code, 31) << c.ports << "\n" << out.text;
    EXPECT_NE(out.text.find(c.names), std::string::npos) << c.ports << "\n" << out.text;
    EXPECT_NE(out.text.find("same device"), std::string::npos) << c.ports << "\n" << out.text;
  }
  for (const auto& h : handsets_) EXPECT_TRUE(h->CommandLog().empty());
}

// An image without data, or one cut at a line boundary, must not reach a
// handset: both would end in "DOWNLOAD OK" with the handset not (fully) written.
TEST_F(CliFlashTest, ImageWithoutDataOrEndRecordIsRefusedBeforeAnyPortStarts) {
  StartHandsets({sim::HandsetConfig{}});
  const std::size_t end_record = image_.srecords.rfind("S7");
  ASSERT_NE(end_record, std::string::npos);
  const std::string header = image_.srecords.substr(0, image_.srecords.find("S3"));
  const std::pair<const char*, std::string> images[] = {
      {"no data", header + image_.srecords.substr(end_record)},
      {"no end record", image_.srecords.substr(0, end_record)},
  };
  for (const auto& [what, text] : images) {
    dir_.Write("fw.s3", text);
    const Output out = RunCli(Common() + " --ports COM5 --plain --no-log");
    EXPECT_EQ(out.exit_code, 17) << what << "\n" << out.text;
    EXPECT_EQ(out.text.find("DOWNLOAD OK"), std::string::npos) << what << "\n" << out.text;
  }
  EXPECT_TRUE(handsets_[0]->CommandLog().empty());
}

// A reader that goes away (`| head`) must neither end the program with
// SIGPIPE nor lose the port log: the job finishes and the log is complete.
TEST_F(CliFlashTest, ClosedOutputPipeLetsTheJobFinishWithItsLog) {
  StartHandsets({sim::HandsetConfig{}});
  const Output out = RunCliSignalled(Common() + " --ports COM5 --plain", "", {}, true);
  EXPECT_EQ(out.exit_code, 0);
  const std::string log = ReadLog(dir_, "TorvaneCOM5.txt");
  EXPECT_NE(log.find("Elapsed Time = "), std::string::npos) << log;
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
}

// A handset that stops answering a TXDT holds its job for the command's
// time-out after the first Ctrl-C; the second ends the program at once with
// the log written so far.
TEST_F(CliFlashTest, SecondInterruptEndsAtOnceWithTheLogOnDisk) {
  sim::HandsetConfig hanging;
  sim::FaultSpec fault;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("drop:TXDT@1+", &fault, &error)) << error;
  hanging.faults.push_back(fault);
  StartHandsets({hanging});
  // The pause lets the station send the TXDT that is never answered; the
  // limit is well below the 20 s answer wait the first interrupt alone
  // waits for.
  const Output out = RunCliSignalled(Common() + " --ports COM5 --json", "\"stage\"", {SIGINT, SIGINT}, false,
                                     std::chrono::seconds(10), std::chrono::milliseconds(1000));
  EXPECT_EQ(out.exit_code, 3) << out.text;
  const std::string log = ReadLog(dir_, "TorvaneCOM5.txt");
  EXPECT_NE(log.find("Opened COM5 at 115200 baud\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TalkToFlashloader: OK\r\n"), std::string::npos) << log;
}

// A log directory that does not exist is refused before any port opens; a
// log that cannot be written is said on stderr and as an event, with the
// path, and the job still runs. --log-dir puts the logs elsewhere.
TEST_F(CliFlashTest, LogDirectoryAndAnUnwritableLogAreTold) {
  StartHandsets({sim::HandsetConfig{}, sim::HandsetConfig{}});
  const Output refused = test::RunCli(Common() + " --ports COM5 --plain --log-dir " + dir_.dir() + "no-such-dir", true);
  EXPECT_EQ(refused.exit_code, 31) << refused.text;
  EXPECT_NE(refused.text.find("--log-dir"), std::string::npos) << refused.text;

  // A directory where the log file would go: no one can open it as a file.
  const std::string blocked = dir_.dir() + "blocked/";
  std::filesystem::create_directories(blocked + "TorvaneCOM5.txt");
  std::filesystem::create_directories(blocked + "TorvaneCOM6.txt");
  const Output plain = test::RunCli(Common() + " --ports COM5 --plain --log-dir " + blocked, true);
  EXPECT_EQ(plain.exit_code, 0) << plain.text;
  EXPECT_NE(plain.text.find("COM5: Can't Open Log File: " + blocked + "TorvaneCOM5.txt"), std::string::npos)
      << plain.text;
  const Output json = RunCli(Common() + " --ports COM6 --json --log-dir " + blocked);
  EXPECT_EQ(json.exit_code, 0) << json.text;
  int told = 0;
  for (const auto& e : JsonEvents(json.text)) {
    if (e["event"] != "log_file") continue;
    ++told;
    EXPECT_EQ(e["text"], "Can't Open Log File");
    EXPECT_EQ(e["path"], blocked + "TorvaneCOM6.txt");
  }
  EXPECT_EQ(told, 1) << json.text;

  std::filesystem::create_directory(dir_.path() / "logs");
  EXPECT_EQ(RunCli(Common() + " --ports COM5 --plain --log-dir " + dir_.dir() + "logs").exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "logs" / "TorvaneCOM5.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "TorvaneCOM5.txt"));
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

TEST_F(CliFlashTest, PowerControlEndsEachJobWithAConfirmedNvmReset) {
  sim::HandsetConfig config;
  config.firmware = true;
  config.nvm_done_from = 2;
  StartHandsets({config, config});
  const Output out =
      RunCli(Common() + " --ports COM5-COM6 --json --power-control --power-settle-ms 0 --nvm-finish-ms 0");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  int power = 0, resets = 0, waits = 0;
  for (const nlohmann::json& e : JsonEvents(out.text)) {
    if (e["event"] == "power") {
      ++power;
      EXPECT_EQ(e["command_name"], "cycle");
      EXPECT_TRUE(e["port"] == "COM5" || e["port"] == "COM6") << e.dump();
    }
    if (e["event"] == "nvm") {
      const int phase = e["phase"];
      EXPECT_EQ(e["phase_name"], phase == 1 ? "waiting" : phase == 3 ? "settling" : "reset") << e.dump();
      if (phase != 3) (phase == 1 ? waits : resets) += 1;
    }
  }
  EXPECT_GE(power, 1);
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(resets, 2);
  for (const auto& h : handsets_) EXPECT_TRUE(FlashMatches(*h));
}

// A production PC with a USB-serial hub: 32 handsets at once, each with its
// worker, port log and NVM reset. The power cycle waits until the last of
// the 32 ports has left the busy table, and every flash holds the image.
TEST_F(CliFlashTest, ThirtyTwoPortsAtOnceEachFlashedAndReset) {
  constexpr int kPorts = 32;
  sim::HandsetConfig config;
  config.firmware = true;
  StartHandsets(std::vector<sim::HandsetConfig>(kPorts, config));
  const Output out =
      RunCli(Common() + " --ports COM5-COM36 --json --power-control --power-settle-ms 0 --nvm-finish-ms 0");
  ASSERT_EQ(out.exit_code, 0) << out.text;
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  std::size_t last_progress = 0, first_power = events.size();
  std::map<std::string, int> resets;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const nlohmann::json& e = events[i];
    if (e["event"] == "progress") last_progress = i;
    if (e["event"] == "power") first_power = std::min(first_power, i);
    if (e["event"] == "nvm" && e["phase_name"] == "reset") ++resets[e["port"]];
  }
  EXPECT_LT(last_progress, first_power) << "a power request before every port had finished";
  ASSERT_EQ(resets.size(), static_cast<std::size_t>(kPorts));
  for (const auto& [port, count] : resets) EXPECT_EQ(count, 1) << port;
  const nlohmann::json& summary = events.back();
  ASSERT_EQ(summary["ports"].size(), static_cast<std::size_t>(kPorts));
  for (const auto& port : summary["ports"]) EXPECT_EQ(port["text"], "DOWNLOAD OK") << port.dump();
  for (int i = 0; i < kPorts; ++i) {
    EXPECT_TRUE(FlashMatches(*handsets_[i])) << "COM" << 5 + i;
    EXPECT_NE(ReadLog(dir_, "TorvaneCOM" + std::to_string(5 + i) + ".txt").find("Elapsed Time = "), std::string::npos)
        << "COM" << 5 + i;
  }
}

// The port log a port named by its path writes: its path made a file name.
std::string LogFileOfPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '_');
  return "Torvane" + path + ".txt";
}

// Ports named by their device paths beside COM200, a number a path port once
// borrowed: each port gets its own result and its own log, named after it.
TEST_F(CliFlashTest, PathPortsBesideComPortsEachGetTheirOwnResultAndLog) {
  sim::HandsetConfig bad;
  bad.faults.push_back(test::Fault("unknown-chip"));
  StartHandsets({sim::HandsetConfig{}, bad, sim::HandsetConfig{}});
  const std::string path_a = handsets_[0]->SlavePath();
  const std::string path_b = handsets_[1]->SlavePath();
  dir_.Write("ports.map", "[Ports]\nCOM200=" + handsets_[2]->SlavePath() + "\n");
  const Output out = RunCli(Common() + " --ports " + path_a + "," + path_b + ",COM200 --json");
  EXPECT_EQ(out.exit_code, 4) << out.text;  // ERR_FLASHTYPE of the second port
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_FALSE(events.empty());
  std::map<std::string, std::vector<std::string>> results;
  for (const auto& e : events) {
    if (e["event"] == "result") results[e["port"]].push_back(e["text"]);
  }
  EXPECT_EQ(results, (std::map<std::string, std::vector<std::string>>{{path_a, {"DOWNLOAD OK"}},
                                                                      {path_b, {" ERR_FLASH_DEVICE! "}},
                                                                      {"COM200", {"DOWNLOAD OK"}}}))
      << out.text;
  const nlohmann::json& summary = events.back();
  ASSERT_EQ(summary["ports"].size(), 3u);
  EXPECT_EQ(summary["ports"][0]["port"], path_a);
  for (const int i : {0, 2}) EXPECT_EQ(summary["ports"][i]["bytes"], 200000) << summary.dump();
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
  EXPECT_TRUE(FlashMatches(*handsets_[2]));

  std::set<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Torvane", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
      logs.insert(name);
    }
  }
  EXPECT_EQ(logs, (std::set<std::string>{LogFileOfPath(path_a), LogFileOfPath(path_b), "TorvaneCOM200.txt"}));
  for (const auto& [file, port] : {std::pair{LogFileOfPath(path_a), path_a}, std::pair{LogFileOfPath(path_b), path_b},
                                   std::pair{std::string("TorvaneCOM200.txt"), std::string("COM200")}}) {
    const std::string log = ReadLog(dir_, file);
    // The head names the model table, then the port as the job opened it.
    EXPECT_EQ(log.rfind("Model table: ", 0), 0u) << file << "\n" << log;
    EXPECT_NE(log.find("handsetModels.def\r\nOpened " + port + " at 115200 baud\r\n"), std::string::npos)
        << file << "\n" << log;
    EXPECT_NE(log.find("Elapsed Time = "), std::string::npos) << file;
  }
}

// The NVM reset of a port named by its path talks over that same path.
TEST_F(CliFlashTest, PowerControlResetsAPathPortOverItsOwnDevice) {
  sim::HandsetConfig config;
  config.firmware = true;
  StartHandsets({config, config});
  const std::string path = handsets_[0]->SlavePath();
  const Output out =
      RunCli(Common() + " --ports " + path + ",COM6 --json --power-control --power-settle-ms 0 --nvm-finish-ms 0");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  std::map<std::string, std::vector<std::string>> results;
  std::map<std::string, int> resets;
  for (const auto& e : JsonEvents(out.text)) {
    if (e["event"] == "result") results[e["port"]].push_back(e["text"]);
    if (e["event"] == "nvm" && e["phase_name"] == "reset") ++resets[e["port"]];
  }
  EXPECT_EQ(results, (std::map<std::string, std::vector<std::string>>{{path, {"DOWNLOAD OK"}},
                                                                      {"COM6", {"DOWNLOAD OK"}}}))
      << out.text;
  EXPECT_EQ(resets, (std::map<std::string, int>{{path, 1}, {"COM6", 1}})) << out.text;
  EXPECT_NE(ReadLog(dir_, LogFileOfPath(path)).find("Elapsed Time = "), std::string::npos);
}

// The plain lines follow the job through its phases; the loader uploads
// never read as a finished image. The bytes are the ones actually sent: a
// second, different-only job over the same handset sends none.
TEST_F(CliFlashTest, PhasesInOrderAndTheBytesActuallySent) {
  StartHandsets({sim::HandsetConfig{}});
  const Output plain = RunCli(Common() + " --ports COM5 --plain --no-log");
  ASSERT_EQ(plain.exit_code, 0) << plain.text;
  std::vector<std::string> phases;
  for (std::size_t pos = 0; pos < plain.text.size();) {
    const std::size_t eol = std::min(plain.text.find('\n', pos), plain.text.size());
    const std::string line = plain.text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("COM5 ", 0) != 0) continue;
    for (const char* phase : {" connect ", " loaders ", " programming ", " read-back ", " done "}) {
      if (line.find(phase) == std::string::npos) continue;
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
      EXPECT_TRUE(std::string(phase) != " loaders " || line.find('%') == std::string::npos) << line;
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{" connect ", " loaders ", " programming ", " read-back ", " done "}))
      << plain.text;
  EXPECT_NE(plain.text.find("DOWNLOAD OK") , std::string::npos);

  const Output again = RunCli(Common() + " --ports COM5 --json --no-log --different-only");
  ASSERT_EQ(again.exit_code, 0) << again.text;
  const std::vector<nlohmann::json> events = JsonEvents(again.text);
  ASSERT_EQ(events.back()["event"], "summary");
  EXPECT_EQ(events.back()["ports"][0]["bytes"], 0) << events.back().dump();
  EXPECT_EQ(events.back()["ports"][0]["bytes_per_second"], 0.0);
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
}

// A handset unplugged mid-transfer: the system says the device is gone, and
// the job fails at once with that cause instead of sitting out the retries
// of a silent handset; the other port is not held up.
TEST_F(CliFlashTest, ADeviceThatGoesFailsItsJobWithThatCause) {
  sim::HandsetConfig unplugged;
  unplugged.faults.push_back(test::Fault("unplug:TXDT@3"));
  StartHandsets({unplugged, sim::HandsetConfig{}});
  const Output out = RunCli(Common() + " --ports COM5-COM6 --json --no-log");
  EXPECT_EQ(out.exit_code, 2) << out.text;
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_FALSE(events.empty());
  const nlohmann::json& gone = events.back()["ports"][0];
  EXPECT_EQ(gone["name"], "ERR_COM") << gone.dump();
  EXPECT_EQ(gone["phase"], "programming") << gone.dump();
  EXPECT_EQ(gone.value("cause", "").rfind("device gone (", 0), 0u) << gone.dump();
  EXPECT_EQ(events.back()["ports"][1]["name"], "SUCCESS");
  EXPECT_TRUE(FlashMatches(*handsets_[1]));
}

// A bit that flips after its write was acknowledged: the job's read-back
// fails it; asked to skip the read-back, the job passes with a flash that is
// not the image, and every report of the pass says it was not read back.
TEST_F(CliFlashTest, AFlippedBitFailsTheJobUnlessTheReadBackIsOff) {
  sim::HandsetConfig weak;
  weak.faults.push_back(test::Fault("flip-bit=0x10010"));
  // The bit flips once in a handset's life: one handset for each run.
  StartHandsets({weak, weak, sim::HandsetConfig{}});
  const Output checked = RunCli(Common() + " --ports COM5 --json --no-log");
  EXPECT_EQ(checked.exit_code, 24) << checked.text;
  const std::vector<nlohmann::json> events = JsonEvents(checked.text);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["ports"][0]["name"], "ERR_VERIFY_DIFFERENCE") << events.back().dump();
  EXPECT_FALSE(FlashMatches(*handsets_[0]));

  const Output unchecked = RunCli(Common() + " --ports COM6 --plain --no-log --no-verify-after");
  EXPECT_EQ(unchecked.exit_code, 0) << unchecked.text;
  // The port's last line, then its row of the summary.
  EXPECT_EQ(Count(unchecked.text, "DOWNLOAD OK (NOT READ BACK)"), 2u) << unchecked.text;
  EXPECT_NE(unchecked.text.find("COM6     DOWNLOAD OK (NOT READ BACK)"), std::string::npos) << unchecked.text;
  EXPECT_NE(unchecked.text.find("\n1 port: 1 passed (1 NOT READ BACK), 0 failed\n"), std::string::npos)
      << unchecked.text;
  EXPECT_FALSE(FlashMatches(*handsets_[1]));
  EXPECT_EQ(RunCli(Common() + " --ports COM5 --verify --no-verify-after").exit_code, 31);

  // A script reads it from the result, whose text stays the console's.
  const Output json = RunCli(Common() + " --ports COM7 --json --no-log --no-verify-after");
  EXPECT_EQ(json.exit_code, 0) << json.text;
  const std::vector<nlohmann::json> json_events = JsonEvents(json.text);
  ASSERT_FALSE(json_events.empty());
  int results = 0;
  for (const auto& e : json_events) {
    if (e["event"] != "result") continue;
    ++results;
    EXPECT_EQ(e["verify_after"], false) << e.dump();
    EXPECT_EQ(e["text"], "DOWNLOAD OK") << e.dump();
  }
  EXPECT_EQ(results, 1) << json.text;
  EXPECT_EQ(json_events.back()["ports"][0]["verify_after"], false) << json_events.back().dump();

  // The records keep which jobs were read back.
  const Output records = RunCli("records export --format json --program-dir " + dir_.dir());
  ASSERT_EQ(records.exit_code, 0) << records.text;
  std::map<int, int> read_back;  // -1: not known
  for (const nlohmann::json& r : nlohmann::json::parse(records.text)) {
    read_back[r["com_number"]] = r["verify_after"].is_null() ? -1 : r["verify_after"].get<int>();
  }
  EXPECT_EQ(read_back, (std::map<int, int>{{5, 1}, {6, 0}, {7, 0}})) << records.text;
}

// A line without a jig: one handset flashed job after job until Ctrl-C; a
// pass is counted per job. COM99 has no device: each of its jobs is a port
// fault, counted with the failures (exit code ERR_COM). The summary's
// figures are the sums of the result events, and every job leaves a record.
TEST_F(CliFlashTest, LoopFlashesHandsetAfterHandsetUntilInterrupted) {
  StartHandsets({sim::HandsetConfig{}});
  const Output out = RunCliInterrupted(Common() + " --ports COM5,COM99 --no-log --json --loop", "\"passes\":2");
  EXPECT_EQ(out.exit_code, 2) << out.text;
  const std::vector<nlohmann::json> events = JsonEvents(out.text);
  ASSERT_FALSE(events.empty());
  int ok = 0;
  std::map<std::string, std::map<std::string, int>> results;  // port -> result name -> jobs
  for (const auto& e : events) {
    if (e["event"] != "result") continue;
    ++results[e["port"]][e["name"]];
    if (e["text"] == "DOWNLOAD OK") {
      ++ok;
      EXPECT_EQ(e["passes"], ok) << e.dump();
      EXPECT_EQ(e["bytes"], 200000) << e.dump();
    }
  }
  EXPECT_GE(ok, 2) << out.text;
  const nlohmann::json& summary = events.back();
  ASSERT_EQ(summary["event"], "summary") << out.text;
  EXPECT_EQ(summary["exit_code"], 2);
  const nlohmann::json& com5 = summary["ports"][0];
  EXPECT_EQ(com5["passes"], ok);
  EXPECT_EQ(com5["failures"], 0);
  EXPECT_EQ(com5["cancelled"], results["COM5"]["ERR_ABORT"]);
  EXPECT_EQ(com5["jobs"], results["COM5"]["SUCCESS"] + results["COM5"]["ERR_ABORT"]) << summary.dump();
  EXPECT_GE(com5["bytes"], 2 * 200000);
  const nlohmann::json& com99 = summary["ports"][1];
  EXPECT_EQ(com99["passes"], 0);
  EXPECT_GE(com99["port_faults"], 1) << summary.dump();
  EXPECT_EQ(com99["port_faults"], results["COM99"]["ERR_COM"]) << summary.dump();
  EXPECT_EQ(com99["failures"], com99["port_faults"]);
  EXPECT_EQ(com99["jobs"], results["COM99"]["ERR_COM"]) << summary.dump();
  EXPECT_EQ(com99["last_failure"], "ERR_COM");
  EXPECT_TRUE(FlashMatches(*handsets_[0]));
  // Every job left its record with its result, the port faults included.
  const Output records = RunCli("records export --format json --program-dir " + dir_.dir());
  ASSERT_EQ(records.exit_code, 0) << records.text;
  std::map<int, int> per_slot;
  for (const auto& r : nlohmann::json::parse(records.text)) ++per_slot[r["slot"]];
  EXPECT_EQ(per_slot, (std::map<int, int>{{1, com5["jobs"]}, {2, com99["jobs"]}})) << records.text;
}

// The plain output of a loop: one line per job's end, rows with each port's
// counts, and a totals line that is the sum of them all; the streak alarm
// of the port that never opens agrees with its counts.
TEST_F(CliFlashTest, LoopTotalsAreTheSumOfTheJobsShown) {
  StartHandsets({sim::HandsetConfig{}});
  const Output out =
      RunCliInterrupted(Common() + " --ports COM5,COM99 --no-log --plain --loop --records none", "failures in a row");
  EXPECT_EQ(out.exit_code, 2) << out.text;
  const std::size_t table = out.text.find("\nport     result");
  ASSERT_NE(table, std::string::npos) << out.text;
  const std::string lines = out.text.substr(0, table);
  // The job lines: a result and the counts after it.
  unsigned passed = 0, failed = 0, cancelled = 0;
  for (std::size_t pos = 0; pos < lines.size();) {
    const std::size_t eol = std::min(lines.find('\n', pos), lines.size());
    const std::string line = lines.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.find("  pass ") == std::string::npos) continue;
    if (line.find("DOWNLOAD OK  pass") != std::string::npos) ++passed;
    if (line.find("DOWNLOAD CANCELED  pass") != std::string::npos) ++cancelled;
    if (line.find("COMM SETTING ERROR!  pass") != std::string::npos) ++failed;
  }
  EXPECT_GE(passed, 1u) << out.text;
  EXPECT_GE(failed, 3u) << out.text;
  const unsigned jobs = passed + failed + cancelled;
  std::string totals = Format("2 ports, %u jobs: %u passed, %u failed", jobs, passed, failed);
  if (cancelled > 0) totals += Format(", %u cancelled", cancelled);
  totals += Format(" \xE2\x80\x94 COM99: %u failed (%u port faults), the last ERR_COM (open: ", failed, failed);
  EXPECT_NE(out.text.find("\n" + totals), std::string::npos) << totals << "\n" << out.text;
  EXPECT_NE(out.text.find(Format(" %8u %8u %9u %10u\n", passed, 0u, cancelled, 0u)), std::string::npos) << out.text;
  EXPECT_NE(out.text.find(Format(" %8u %8u %9u %10u\n", 0u, failed, 0u, 0u)), std::string::npos) << out.text;
  // The alarm counts what the line counts.
  EXPECT_NE(out.text.find("COMM SETTING ERROR!  pass 0 fail 3 (3 port faults)"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("COM99: 3 failures in a row (ERR_COM): the port does not work"), std::string::npos)
      << out.text;
}

}  // namespace
}  // namespace torvane
