// torvane-cli with --metrics and the failure-streak alarm, against
// simulated handsets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/streak_alarm.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sim_fault.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using test::CliOutput;
using test::JsonEvents;

// A loopback port nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : -1;
}

// Runs torvane-cli with `args`; once a line of its output holds `trigger`,
// calls `at_trigger`, then ends the run with Ctrl-C.
CliOutput RunCliUntil(const std::string& args, const std::string& trigger, const std::function<void()>& at_trigger) {
  return test::RunCliSignalled(args, trigger, {SIGINT}, false, test::kCliRunLimit, std::chrono::milliseconds(0),
                               at_trigger);
}

class CliMetricsTest : public test::CliFlashTest {};

TEST_F(CliMetricsTest, MetricsAnswerDuringTheRun) {
  StartHandsets({sim::HandsetConfig{}});
  const int port = FreePort();
  ASSERT_GT(port, 0);
  std::string metrics, slots;
  const CliOutput out =
      RunCliUntil(Common() + " --ports COM5 --no-log --json --loop --metrics :" + std::to_string(port),
                  "\"passes\":1", [&] {
                    httplib::Client client("127.0.0.1", port);
                    if (auto r = client.Get("/metrics")) metrics = r->body;
                    if (auto r = client.Get("/api/slots")) slots = r->body;
                  });
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_NE(metrics.find(R"(torvane_jobs_total{result="SUCCESS",slot="1"} 1)"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(torvane_slot_info{slot="1",port="COM5"} 1)"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(platform="Tessel_M1",image_crc=")"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find(R"(torvane_bytes_written_total{slot="1"} 200000)"), std::string::npos) << metrics;
  ASSERT_FALSE(slots.empty());
  const nlohmann::json j = nlohmann::json::parse(slots);
  EXPECT_EQ(j["slots"][0]["port"], "COM5");
  EXPECT_EQ(j["slots"][0]["passes"], 1) << slots;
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

TEST(StreakAlarm, RaisesOncePerStreakThatReachesTheThreshold) {
  // Streaks after each job end of slot 0, and whether the alarm goes.
  struct Step {
    std::uint32_t streak;
    bool alarm;
  } steps[] = {{1, false}, {2, false}, {3, true},  {4, false}, {4, false},  // a stop leaves the streak
               {0, false}, {1, false}, {2, false}, {3, true},  {0, false}};
  cli::StreakAlarm alarm(3);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(alarm.Reached(0, steps[i].streak), steps[i].alarm) << "step " << i;
  }
  // Slots are apart; 0 is off.
  EXPECT_TRUE(alarm.Reached(7, 3));
  cli::StreakAlarm off(0);
  EXPECT_FALSE(off.Reached(0, 100));
  cli::StreakAlarm at_once(1);
  EXPECT_TRUE(at_once.Reached(0, 1));
  EXPECT_EQ(cli::StreakAlarmText("slot 3", 3, ERR_TIMEOUT),
            "slot 3: 3 failures in a row (ERR_TIMEOUT): check the cable and the fixture");
}

}  // namespace
}  // namespace torvane
