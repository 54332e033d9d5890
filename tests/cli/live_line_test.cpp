// The port lines as pure functions of the ports' state.
#include "cli/live_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace torvane::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

const Clock::time_point kNow = Clock::time_point(std::chrono::hours(1));

PortStatus Running(const std::string& name, JobPhase phase, std::uint32_t percent, seconds elapsed,
                   seconds in_phase) {
  PortStatus p;
  p.name = name;
  p.started = true;
  p.phase = phase;
  p.percent = percent;
  p.start = kNow - elapsed;
  p.phase_start = kNow - in_phase;
  return p;
}

PortStatus Ended(const std::string& name, JobPhase phase, std::uint32_t percent, bool succeeded,
                 const std::string& result, seconds took) {
  PortStatus p = Running(name, phase, percent, took + seconds(5), took);
  p.finished = true;
  p.succeeded = succeeded;
  p.result = result;
  p.end = p.start + took;
  return p;
}

// Every line: name column, bar, the image's percent (loaders and the NVM
// phase have none), phase, clock, estimate, then stage or result; a narrow
// terminal takes the bar first, then the name's start, then the status's
// end, and a result keeps its place whatever goes.
TEST(LiveLine, ShowsAPortsStateFittedToTheTerminal) {
  PortStatus waiting;
  waiting.name = "COM5";
  PortStatus programming = Running("COM5", JobPhase::kProgramming, 40, seconds(75), seconds(30));
  programming.stage = " PROGRAMMING FLASH! ";
  PortStatus retrying = Running("COM5", JobPhase::kProgramming, 10, seconds(5), seconds(5));
  retrying.stage = " PROGRAMMING FLASH! ";
  retrying.retry = "retry 2/5: no answer to TXDT in 20 s";
  // The read-back after the write counts its own bytes, under its own phase.
  PortStatus reading_back = Running("COM5", JobPhase::kReadBack, 60, seconds(80), seconds(6));
  reading_back.stage = " VERIFYING FLASH! ";
  PortStatus not_read_back = Ended("COM5", JobPhase::kProgramming, 100, true, "DOWNLOAD OK", seconds(62));
  not_read_back.read_back_off = true;
  PortStatus looped = Ended("COM5", JobPhase::kConnect, 0, false, " ERR_PING_TIMEOUT", seconds(30));
  looped.passes = 3;
  looped.failures = 1;
  looped.unanswered = 2;
  PortStatus narrow = Running("/dev/ttyUSB10", JobPhase::kProgramming, 50, seconds(10), seconds(10));
  narrow.stage = "PROGRAMMING FLASH!";
  const PortStatus narrow_failed =
      Ended("/dev/ttyUSB10", JobPhase::kConnect, 0, false, "ERR_PING_TIMEOUT", seconds(30));

  const struct {
    const char* name;
    const PortStatus& port;
    std::size_t name_width;
    int width;
    bool loop;
    const char* line;
  } cases[] = {
      {"not started", waiting, 8, 0, false, "COM5     [------------------------]      ready       00:00"},
      {"programming with an estimate", programming, 8, 0, false,
       "COM5     [#########---------------]  40% programming 01:15 ETA 00:45  PROGRAMMING FLASH!"},
      {"a retry in place of stage and estimate", retrying, 8, 0, false,
       "COM5     [##----------------------]  10% programming 00:05            retry 2/5: no answer to TXDT in 20 s"},
      {"the read-back with its own figure and estimate", reading_back, 8, 0, false,
       "COM5     [##############----------]  60% read-back   01:20 ETA 00:04  VERIFYING FLASH!"},
      {"a pass not read back", not_read_back, 8, 0, false,
       "COM5     [########################] 100% done        01:02            DOWNLOAD OK (NOT READ BACK)"},
      {"a loop's counts", looped, 8, 0, true,
       "COM5     [------------------------]      connect     00:30            ERR_PING_TIMEOUT  pass 3 fail 1 no "
       "handset 2"},
      {"narrow: bar, name and status give way", narrow, 13, 60, false,
       "...USB10 [###---]  50% programming 00:10 ETA 00:10  PROGRAM"},
      {"narrow: a result keeps its place", narrow_failed, 13, 40, false, "...USB10 00:30  ERR_PING_TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = LiveLine(c.port, kNow, c.name_width, c.width, c.loop);
    EXPECT_EQ(line, c.line);
    if (c.width > 0) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.width));
    }
  }
}

// A short terminal keeps failures, then the ports at work, cancelled jobs,
// ports not started, successes, shown in slot order under a counts line.
TEST(LiveLine, AShortTerminalShowsTheLinesThatMatterUnderTheCounts) {
  PortStatus failed = Ended("COM5", JobPhase::kProgramming, 40, false, " ERR_CRC", seconds(9));
  failed.failures = 1;
  PortStatus working = Running("COM6", JobPhase::kProgramming, 30, seconds(9), seconds(4));
  PortStatus passed = Ended("COM7", JobPhase::kProgramming, 100, true, "DOWNLOAD OK", seconds(9));
  passed.passes = 2;
  PortStatus idle;
  idle.name = "COM8";
  PortStatus cancelled = Ended("COM9", JobPhase::kLoaders, 0, false, " STOPPED", seconds(9));
  cancelled.cancelled = true;
  const std::vector<PortStatus> ports{failed, working, passed, idle, cancelled};

  EXPECT_EQ(ShownPorts(ports, 5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ShownPorts(ports, 3), (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(ShownPorts(ports, 1), (std::vector<std::size_t>{0}));
  EXPECT_EQ(TallyLine(ports, 3, false), "5 ports: 1 ready, 1 programming, 1 done, 1 failed, 1 cancelled; 2 not shown");
  EXPECT_EQ(TallyLine(ports, 2, true),
            "5 ports: 1 ready, 1 programming, 1 done, 1 failed, 1 cancelled; pass 2 fail 1; 3 not shown");

  // Four rows: the cursor's row stays free, so counts and two lines; the
  // last frame was taller, so what is left of it goes.
  const LiveFrame frame = DrawLiveFrame(ports, kNow, TerminalSize{100, 4}, 6, false);
  EXPECT_EQ(frame.lines, 3);
  const std::string counts = "5 ports: 1 ready, 1 programming, 1 done, 1 failed, 1 cancelled; 3 not shown";
  EXPECT_EQ(frame.text, "\x1b[6A\x1b[2K" + counts + "\n\x1b[2K" + LiveLine(failed, kNow, 8, 100, false) +
                            "\n\x1b[2K" + LiveLine(working, kNow, 8, 100, false) + "\n\x1b[J");
  // One row: nothing at all; the first frame moves no cursor.
  EXPECT_EQ(DrawLiveFrame(ports, kNow, TerminalSize{100, 1}, 0, false).text, "");
  EXPECT_EQ(DrawLiveFrame(ports, kNow, TerminalSize{100, 40}, 0, false).lines, 5);
}

}  // namespace
}  // namespace torvane::cli
