// The JSON output's events, field by field.
#include "cli/json_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/text.h"

namespace torvane::cli::json_events {
namespace {

using nlohmann::json;

// A result carries what a script needs without the operator text's words:
// the code's name, the seconds, the bytes, the phase it ended in, a
// failure's cause, whether the flash was read back, and a loop's counts.
TEST(JsonEvents, AResultSaysHowTheJobEnded) {
  PortStatus pass;
  pass.name = "COM5";
  pass.finished = pass.succeeded = true;
  pass.phase = JobPhase::kReadBack;
  pass.result = "DOWNLOAD OK";
  pass.read_back_off = true;
  pass.start = std::chrono::steady_clock::time_point(std::chrono::seconds(10));
  pass.end = pass.start + std::chrono::milliseconds(2500);
  pass.bytes = 4096;
  // The failure starts as a copy, so name, times, bytes and phase stay those of the pass.
  PortStatus fail = pass;
  fail.succeeded = false;
  fail.read_back_off = false;
  fail.code = ERR_CRC;
  fail.result = " ERR_CRC";
  fail.fail_phase = "programming";
  fail.cause = "CRC differs in 0x00010000-0x0001ffff";
  fail.passes = 4;
  fail.failures = 1;
  fail.port_faults = 2;
  fail.unanswered = 3;
  fail.cancelled_jobs = 5;

  // Both times are ten seconds apart from the clock's zero, so seconds is the 2500 ms difference,
  // 2.5. The copy keeps read_back_off's default fields out: a pass here carries no loop counts.
  EXPECT_EQ(Result(pass, false), json::parse(R"({"event": "result", "port": "COM5", "code": 0, "name": "SUCCESS",
      "text": "DOWNLOAD OK", "seconds": 2.5, "verify_after": false, "bytes": 4096, "phase": "read-back"})"));
  // The failure still has phase kReadBack, copied from the pass, yet reports "programming":
  // fail_phase names the phase. Its unanswered count appears as no_handset and cancelled_jobs as
  // cancelled.
  EXPECT_EQ(Result(fail, true), json::parse(R"({"event": "result", "port": "COM5", "code": 13, "name": "ERR_CRC",
      "text": " ERR_CRC", "seconds": 2.5, "verify_after": true, "bytes": 4096, "phase": "programming",
      "cause": "CRC differs in 0x00010000-0x0001ffff", "passes": 4, "failures": 3, "port_faults": 2,
      "no_handset": 3, "cancelled": 5})"));
}

TEST(JsonEvents, ReportsCarryTheirNumbersAndNames) {
  // A stage carries both its number and its name, so a script can use either.
  EXPECT_EQ(Stage("COM5", JobStage::kReadBack),
            json::parse(R"({"event": "stage", "port": "COM5", "stage": 3, "stage_name": "read-back"})"));
  EXPECT_EQ(Progress("COM5", 40, JobPhase::kProgramming),
            json::parse(R"({"event": "progress", "port": "COM5", "percent": 40, "phase": "programming"})"));
  EXPECT_EQ(Nvm("COM5", NvmPhase::kSettling),
            json::parse(R"({"event": "nvm", "port": "COM5", "phase": 3, "phase_name": "settling"})"));
  EXPECT_EQ(Retry("COM5", 2, 5, "no answer to TXDT in 20 s"),
            json::parse(R"({"event": "retry", "port": "COM5", "attempt": 2, "attempts": 5,
                            "reason": "no answer to TXDT in 20 s"})"));
  // Attempt 0 means the retry is over: the event drops attempts and reason even when they are
  // passed.
  EXPECT_EQ(Retry("COM5", 0, 5, "ignored"), json::parse(R"({"event": "retry", "port": "COM5", "attempt": 0})"));
  // Comparing with a whole json object proves that with no port the event has exactly these four
  // keys.
  EXPECT_EQ(Power(kPowerCommandCycle, 1000, std::nullopt),
            (json{{"event", "power"},
                  {"command", kPowerCommandCycle},
                  {"command_name", PowerCommandName(kPowerCommandCycle)},
                  {"delay_ms", 1000}}));
  EXPECT_EQ(Power(kPowerCommandCycle, 1000, std::string("COM6"))["port"], "COM6");
  // An empty cause leaves the key out rather than writing an empty string.
  EXPECT_FALSE(Error(ERR_COM, "no port", "").contains("cause"));
  EXPECT_EQ(Error(ERR_COM, "no port", "busy")["cause"], "busy");
}

TEST(JsonEvents, EachEventIsOneStampedLineOfValidUtf8) {
  json event = Log("COM5", std::string("bad \xff byte"));
  const auto started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
  // The event is stamped 1500 ms after the start, so time is the wall-clock text of that moment
  // and t is the 1.5 seconds since the start.
  StampJsonEvent(event, started + std::chrono::milliseconds(1500), started);
  EXPECT_EQ(event["time"], UtcTimeText(1700000001500));
  EXPECT_DOUBLE_EQ(event["t"].get<double>(), 1.5);
  const std::string line = JsonEventLine(event);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The only newline is the last character, so each event is one line of the stream.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The invalid byte 0xff becomes U+FFFD, encoded as EF BF BD, so the line still parses.
  EXPECT_EQ(json::parse(line)["text"], "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace torvane::cli::json_events
