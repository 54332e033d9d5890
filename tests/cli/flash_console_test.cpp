// The CLI's console on its own: workers only queue, the output thread shows.
#include "cli/flash_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_runner.h"
#include "tests/support/wait_until.h"

namespace torvane::cli {
namespace {

// Posts go on while the output is stuck in a full pipe, and everything shows
// in the order it was posted once the pipe is read.
TEST(FlashConsole, PostReturnsWhileTheOutputIsBlocked) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  FlashConsole console(OutputMode::kJson, false, out);
  console.AddPort("COM5", 5);
  console.Start();
  // The first posts are far more than a pipe holds: the output thread takes
  // them and blocks in its write while the rest are posted.
  constexpr std::uint32_t kFirst = 5000;
  constexpr std::uint32_t kPosts = 20000;
  for (std::uint32_t i = 0; i < kFirst; ++i) console.Progress(JobRef{0, 1}, i % 101);
  // Full to the last page: the output thread's next write blocks.
  const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
  EXPECT_TRUE(test::WaitUntil([&] {
    int queued = 0;
    return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= capacity - 4096;
  })) << "the pipe never filled";
  auto posting = std::async(std::launch::async, [&] {
    for (std::uint32_t i = kFirst; i < kPosts; ++i) console.Progress(JobRef{0, 1}, i % 101);
  });
  const bool returned = posting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "Post waited for the output";

  std::string text;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  });
  posting.wait();
  console.Stop();
  std::fclose(out);
  reader.join();
  close(fds[0]);

  std::uint32_t seen = 0;
  for (const nlohmann::json& e : test::JsonEvents(text)) {
    ASSERT_EQ(e["percent"], seen % 101) << "event " << seen;
    ++seen;
  }
  EXPECT_EQ(seen, kPosts);
}

// What the console wrote to `out`, which is closed then.
std::string ReadBack(std::FILE* out) {
  std::rewind(out);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  return text;
}

// A job that ends early keeps its bar where it stopped, in the phase it
// stopped in; only a success fills it.
TEST(FlashConsole, OnlyASuccessFillsTheBar) {
  const struct {
    JobEnd end;
    std::uint32_t code;
    const char* last_line;
  } cases[] = {
      {JobEnd::kFailed, 11, "COM5     [#########---------------]  40% programming"},
      {JobEnd::kCancelled, 0, "COM5     [#########---------------]  40% programming"},
      {JobEnd::kSucceeded, 0, "COM5     [########################] 100% done"},
  };
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      FlashConsole console(OutputMode::kPlain, false, out);
      console.AddPort("COM5", 5);
      console.Start();
      console.MarkStarted(0);
      console.Progress(JobRef{0, 1}, 100);
      console.WriteStepStarted(JobRef{0, 1});
      console.Progress(JobRef{0, 1}, 40);
      if (c.end == JobEnd::kFailed) console.JobFailed(JobRef{0, 1}, c.code, 5, {});
      if (c.end == JobEnd::kCancelled) console.JobStopped(JobRef{0, 1});
      if (c.end == JobEnd::kSucceeded) console.JobSucceeded(JobRef{0, 1});
      console.Stop();
    }
    const std::string text = ReadBack(out);
    const std::size_t last = text.rfind('\n', text.size() - 2);
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_EQ(text.compare(last + 1, std::string(c.last_line).size(), c.last_line), 0) << text;
  }
}

// A step tried again shows on the port's line while it runs, in JSON once
// per change, and goes when the step went through.
TEST(FlashConsole, RetriesShowWhileTheyRun) {
  for (const OutputMode mode : {OutputMode::kPlain, OutputMode::kJson}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      FlashConsole console(mode, false, out);
      console.AddPort("COM5", 5);
      console.Start();
      console.MarkStarted(0);
      console.WriteStepStarted(JobRef{0, 1});
      console.Progress(JobRef{0, 1}, 10);
      console.RetryState(JobRef{0, 1}, 2, 5, "no answer to TXDT in 20 s");
      console.RetryState(JobRef{0, 1}, 0, 0, {});
      console.Progress(JobRef{0, 1}, 50);
      console.Stop();
    }
    const std::string text = ReadBack(out);
    if (mode == OutputMode::kPlain) {
      const std::size_t retry = text.find("retry 2/5: no answer to TXDT in 20 s");
      ASSERT_NE(retry, std::string::npos) << text;
      // The line after the step went through says no more of it.
      const std::size_t later = text.find("50% programming", retry);
      ASSERT_NE(later, std::string::npos) << text;
      EXPECT_EQ(text.find("retry", later), std::string::npos) << text;
    } else {
      std::vector<nlohmann::json> retries;
      for (const nlohmann::json& e : test::JsonEvents(text)) {
        if (e["event"] == "retry") retries.push_back(e);
      }
      ASSERT_EQ(retries.size(), 2u) << text;
      EXPECT_EQ(retries[0]["attempt"], 2);
      EXPECT_EQ(retries[0]["attempts"], 5);
      EXPECT_EQ(retries[0]["reason"], "no answer to TXDT in 20 s");
      EXPECT_EQ(retries[1]["attempt"], 0);
    }
  }
}

// Loop counts: a job that reports two ends (the NVM phase's 50, then 42)
// counts once, a job that met no handset not at all, a success as a pass.
TEST(FlashConsole, LoopCountsEachJobOnce) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::vector<PortStatus> status;
  {
    FlashConsole console(OutputMode::kPlain, false, out);
    console.SetLoop(true);
    console.AddPort("COM5", 5);
    console.Start();
    console.MarkStarted(0);
    console.Progress(JobRef{0, 1}, 100);
    console.JobFailed(JobRef{0, 1}, 50, 5, {});
    console.JobFailed(JobRef{0, 1}, 42, 5, {});
    console.MarkStarted(0);
    console.JobFailed(JobRef{0, 1}, 1, 5, {});  // the ping's time-out
    console.MarkStarted(0);
    console.Progress(JobRef{0, 1}, 100);
    console.JobSucceeded(JobRef{0, 1});
    console.Stop();
    status = console.Snapshot();
  }
  std::fclose(out);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].passes, 1u);
  EXPECT_EQ(status[0].failures, 1u);
  EXPECT_EQ(status[0].last_failure, 42u);
}

// Ports named by their paths carry no COM number: each report still reaches
// the port whose slot sent it, and the service port's failure names the path.
TEST(FlashConsole, PortsWithoutComNumbersEachGetTheirOwnResult) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::vector<PortStatus> status;
  {
    FlashConsole console(OutputMode::kPlain, false, out);
    console.AddPort("/dev/pts/7", 0);
    console.AddPort("/dev/pts/8", 0);
    console.AddPort("COM5", 5);
    console.Start();
    for (std::size_t slot = 0; slot < 3; ++slot) console.MarkStarted(slot);
    console.Progress(JobRef{1, 1}, 100);
    console.JobSucceeded(JobRef{1, 1});
    console.JobFailed(JobRef{0, 1}, 50, 0, {});
    console.JobFailed(JobRef{2, 1}, 50, 5, {});
    console.Stop();
    status = console.Snapshot();
  }
  std::fclose(out);
  ASSERT_EQ(status.size(), 3u);
  EXPECT_FALSE(status[0].succeeded);
  EXPECT_EQ(status[0].result, " ERR_/dev/pts/7 OPEN");
  EXPECT_TRUE(status[1].succeeded);
  EXPECT_EQ(status[1].result, "DOWNLOAD OK");
  EXPECT_EQ(status[2].result, " ERR_COM5 OPEN");
}

// A narrow terminal and a long device name: every live line fits, the name
// keeps its distinguishing end, and the bar still shows.
TEST(FlashConsole, LiveLinesFitANarrowTerminal) {
  const std::string long_name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  for (const unsigned short columns : {40, 60, 74, 120}) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::FILE* out = fdopen(slave, "w");
    {
      FlashConsole console(OutputMode::kLive, false, out);
      console.AddPort(long_name, 0);
      console.AddPort("COM5", 5);
      // A failed port's line keeps its result however narrow the terminal.
      console.AddPort(long_name + "9", 0);
      console.Start();
      console.MarkStarted(0);
      console.MarkStarted(1);
      console.MarkStarted(2);
      console.Progress(JobRef{0, 1}, 40);
      console.WriteStepStarted(JobRef{1, 1});
      console.StageStarted(JobRef{1, 1}, JobStage::kProgramming);
      console.Progress(JobRef{1, 1}, 50);
      console.JobFailed(JobRef{2, 1}, ERR_TIMEOUT, 0, {"connect", "no answer to the ping in 30 s"});
      console.Stop();
    }
    std::fclose(out);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The slave is closed: the master reads what is left, then fails (EIO).
    while ((n = read(master, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(master);
    // Every frame must fit; the content is checked on each port's last frame
    // (the output thread may draw in-between states on a slow machine).
    int lines = 0;
    bool saw_result = false;
    std::string last_long, last_com5;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(pos, eol - pos);
      pos = eol + 1;
      // Drop the cursor controls and the terminal's carriage returns.
      for (std::size_t esc; (esc = line.find('\x1b')) != std::string::npos;) {
        const std::size_t end = line.find_first_of("AK", esc);
        line.erase(esc, end - esc + 1);
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      ++lines;
      EXPECT_LT(line.size(), columns) << "'" << line << "'";
      if (line.find("ERR_TIMEOUT!") != std::string::npos) {
        saw_result = true;
        continue;
      }
      (line.find("COM5") == std::string::npos ? last_long : last_com5) = line;
    }
    EXPECT_NE(last_long.find("[#"), std::string::npos) << last_long;
    EXPECT_NE(last_long.find("port0"), std::string::npos) << last_long;
    EXPECT_NE(last_long.find("loaders"), std::string::npos) << last_long;
    EXPECT_NE(last_com5.find("[#"), std::string::npos) << last_com5;
    EXPECT_NE(last_com5.find(" 50% programming"), std::string::npos) << last_com5;
    EXPECT_GE(lines, 2) << columns;
    EXPECT_TRUE(saw_result) << columns << "\n" << text;
  }
}

// The live frames a console draws, as the terminal gets them: each frame's
// cursor-up count (0 for the first) and its lines without the controls.
struct LiveFrame {
  int up = 0;
  std::vector<std::string> lines;
};

std::vector<LiveFrame> LiveFrames(const std::string& text) {
  std::vector<LiveFrame> frames(1);
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      const std::size_t end = text.find_first_of("AKJ", i);
      if (end == std::string::npos) break;
      if (text[end] == 'A') {
        frames.push_back({std::stoi(text.substr(i + 2, end - i - 2)), {}});
      }
      i = end;
    } else if (text[i] == '\n') {
      frames.back().lines.push_back(line);
      line.clear();
    } else if (text[i] != '\r') {
      line += text[i];
    }
  }
  if (frames.front().lines.empty()) frames.erase(frames.begin());
  return frames;
}

// A USB-serial hub's worth of ports on a terminal shorter than their lines:
// every frame stays within the terminal (a taller one would scroll away
// from its own redraws), a line of counts stands above the lines, and a
// failure keeps its line while finished ports give theirs up. A terminal
// tall enough shows every port; one of two rows shows only the counts, one
// of one row nothing.
TEST(FlashConsole, ManyPortsOnAShortTerminalKeepEachFrameOnScreen) {
  constexpr std::uint32_t kPorts = 32;
  for (const unsigned short rows : {1, 2, 3, 24, 40}) {
    SCOPED_TRACE(rows);
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = rows;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::FILE* out = fdopen(slave, "w");
    std::string text;
    // The pty holds less than a few frames: read while the console draws.
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(master, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    });
    {
      FlashConsole console(OutputMode::kLive, false, out);
      for (std::uint32_t i = 0; i < kPorts; ++i) console.AddPort("COM" + std::to_string(5 + i), 5 + i);
      console.Start();
      for (std::uint32_t i = 0; i < kPorts; ++i) console.MarkStarted(i);
      for (std::uint32_t i = 0; i < kPorts; ++i) {
        console.WriteStepStarted(JobRef{i, 1});
        console.Progress(JobRef{i, 1}, 30);
      }
      console.JobFailed(JobRef{2, 1}, 6, 7, {});
      for (std::uint32_t com = 9; com <= 20; ++com) console.JobSucceeded(JobRef{com - 5, 1});
      console.Stop();
    }
    std::fclose(out);
    reader.join();
    close(master);

    const std::vector<LiveFrame> frames = LiveFrames(text);
    if (rows == 1) {
      for (const LiveFrame& frame : frames) EXPECT_TRUE(frame.lines.empty()) << text;
      continue;
    }
    ASSERT_FALSE(frames.empty()) << text;
    for (std::size_t f = 1; f < frames.size(); ++f) {
      EXPECT_EQ(frames[f].up, static_cast<int>(frames[f - 1].lines.size())) << "frame " << f;
    }
    for (const LiveFrame& frame : frames) EXPECT_LT(frame.lines.size(), rows);
    const std::vector<std::string>& last = frames.back().lines;
    auto shows = [&](const std::string& port) {
      return std::count_if(last.begin(), last.end(), [&](const std::string& l) { return l.rfind(port + " ", 0) == 0; });
    };
    if (rows == 40) {
      EXPECT_EQ(last.size(), kPorts);
      for (std::uint32_t com = 5; com < 5 + kPorts; ++com) EXPECT_EQ(shows("COM" + std::to_string(com)), 1) << com;
      continue;
    }
    ASSERT_EQ(last.size(), rows - 1u);
    EXPECT_EQ(last[0], "32 ports: 19 programming, 12 done, 1 failed; " + std::to_string(kPorts - (rows - 2u)) +
                           " not shown");
    if (rows == 2) continue;
    EXPECT_EQ(shows("COM7"), 1);
    if (rows == 3) continue;
    // The ports at work all keep their lines; two finished ones fill the rest.
    for (std::uint32_t com = 5; com < 5 + kPorts; ++com) {
      if (com == 7 || (com >= 9 && com <= 20)) continue;
      EXPECT_EQ(shows("COM" + std::to_string(com)), 1) << com;
    }
    int done = 0;
    for (std::uint32_t com = 9; com <= 20; ++com) done += static_cast<int>(shows("COM" + std::to_string(com)));
    EXPECT_EQ(done, 2);
  }
}

}  // namespace
}  // namespace torvane::cli
