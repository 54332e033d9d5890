// torvane-cli dio as a technician runs it: against simulated cards, against
// cards in a fake device tree whose words outlive one run of the program,
// and against a simulated printer port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_runner.h"
#include "tests/support/fake_pci_tree.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using test::CliOutput;

// The texts of the "message" events.
std::vector<std::string> Messages(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> texts;
  for (const auto& e : events) {
    if (e["event"] == "message") texts.push_back(e["text"]);
  }
  return texts;
}

using test::FakePciTree;
constexpr int kInput = FakePciTree::kDioInput;
constexpr int kOutput = FakePciTree::kDioOutput;

// Each case runs `dio search --json` and checks the last event's card count and the library's
// messages, compared in order and with their spaces kept. The fourth case gives no --driver, so
// the driver comes from TAMARIN_DRIVER alone.
TEST(CliDio, SearchCountsTheCardsAndShowsTheLibrarysMessages) {
  const struct {
    std::string args;
    const char* environment;  // TAMARIN_DRIVER, or null
    int cards;
    std::vector<std::string> messages;
  } cases[] = {
      {"--driver sim:cards=0", nullptr, 0, {}},
      {"--driver sim:cards=1", nullptr, 1, {}},
      {"--driver sim:cards=2", nullptr, 2, {}},
      {"", "sim:cards=2", 2, {}},
      {"--driver sim:nodriver", nullptr, 0, {"Failed opening WinDriver device", " Error WD_Handle ! "}},
      // A card that another program holds still counts.
      {"--driver sim:cards=2,locked=1", nullptr, 2, {"Failed locking device - already in use !"}},
  };
  for (const auto& c : cases) {
    // The variable is set only for its own case and removed right after the run, so no later case
    // inherits it.
    if (c.environment) setenv("TAMARIN_DRIVER", c.environment, 1);
    const CliOutput out = test::RunCli("dio search --json " + c.args, false);
    unsetenv("TAMARIN_DRIVER");
    ASSERT_EQ(out.exit_code, 0) << c.args << "\n" << out.text;
    const auto events = test::JsonEvents(out.text);
    // Checked before events.back() is used, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty()) << c.args;
    EXPECT_EQ(events.back()["event"], "search") << out.text;
    EXPECT_EQ(events.back()["cards"], c.cards) << c.args << "\n" << out.text;
    EXPECT_EQ(Messages(events), c.messages) << c.args << "\n" << out.text;
  }
  // Without --json the messages are lines on stderr; what the library only
  // kept is shown too.
  const CliOutput none = test::RunCli("dio search --driver sim:cards=0");
  EXPECT_NE(none.text.find("PCI DIO cards found: 0"), std::string::npos) << none.text;
  EXPECT_NE(none.text.find("last failure: no cards found"), std::string::npos) << none.text;
  const CliOutput missing = test::RunCli("dio search --driver sim:nodriver");
  EXPECT_NE(missing.text.find("torvane-cli dio search: card library: Failed opening WinDriver device\n"),
            std::string::npos)
      << missing.text;
}

// The bits decode like this: input 0x0005 has bits 0 and 2 set, so handsets are seated in
// positions 1 and 3. In output 0x0404, the low byte 0x04 lights the pass lamp of position 3 and
// the high byte 0x04 its fail lamp. Card 1's input 0x0080 seats position 8, and its output 0x8001
// gives pass {1} and fail {8}.
TEST(CliDio, ReadShowsTheWordsOfTheCardAskedFor) {
  FakePciTree cards;
  const std::string card0 = cards.AddDioCard(0), card1 = cards.AddDioCard(1);
  cards.SetWord(card0, kInput, 0x0005);
  cards.SetWord(card0, kOutput, 0x0404);
  cards.SetWord(card1, kInput, 0x0080);
  cards.SetWord(card1, kOutput, 0x8001);
  const std::string driver = " --driver " + cards.Driver();

  const struct {
    std::string args;
    int input, output;
    std::vector<int> seated, pass, fail;
  } cases[] = {
      {"", 0x0005, 0x0404, {1, 3}, {3}, {3}},
      {"--card 1", 0x0080, 0x8001, {8}, {1}, {8}},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCli("dio read --json " + c.args + driver, false);
    ASSERT_EQ(out.exit_code, 0) << c.args << "\n" << out.text;
    const auto event = nlohmann::json::parse(out.text);
    EXPECT_EQ(event["input"], c.input) << out.text;
    EXPECT_EQ(event["output"], c.output) << out.text;
    EXPECT_EQ(event["seated"], nlohmann::json(c.seated)) << out.text;
    EXPECT_EQ(event["pass"], nlohmann::json(c.pass)) << out.text;
    EXPECT_EQ(event["fail"], nlohmann::json(c.fail)) << out.text;
  }
  const CliOutput text = test::RunCli("dio read" + driver);
  // The plain form shows eight positions, each as its number when set or a dot when not.
  EXPECT_NE(text.text.find("card 0: input 0x0005 handsets 1.3.....  output 0x0404 pass ..3..... fail ..3.....\n"),
            std::string::npos)
      << text.text;
  // The fake tree has cards 0 and 1 only, so card 2 fails with exit code 2 and names the count the
  // search found.
  const CliOutput absent = test::RunCli("dio read --card 2" + driver);
  EXPECT_EQ(absent.exit_code, 2);
  EXPECT_NE(absent.text.find("no PCI DIO card 2: the search found 2 cards"), std::string::npos) << absent.text;
}

// Reads the lines `dio read --watch` prints, up to a time limit each.
class WatchRun {
 public:
  // The binary's path goes in as argv[0]. The argv pointers point into words_, which is why the
  // strings are kept as a member rather than as temporaries.
  explicit WatchRun(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), TORVANE_CLI);
    std::vector<char*> argv;
    for (std::string& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Returns the read end of the child's output pipe and stores the child's pid in pid_.
    fd_ = test::SpawnWithOutputPipe(argv.data(), &pid_);
  }
  // A child still running (pid_ > 0) is killed and reaped, so a failed assertion leaves no process
  // or zombie behind. Interrupt sets pid_ to -1 so this is skipped after a normal end.
  ~WatchRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // The next line without its line end; none at the end of the output or
  // after 30 s.
  std::optional<std::string> Line() {
    // The deadline is fixed once per call, so the 30 s bound covers the whole call, not each read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // buffer_ keeps bytes read beyond the last returned line, so a chunk holding several lines
      // yields them over several calls.
      const std::size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // poll returns 0 on time-out and -1 on error; both end the call with no line.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      // Zero means end of file. A trailing fragment without '\n' is never returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Ctrl-C, then the exit code once the program has ended (-1: it did not
  // end normally).
  int Interrupt() {
    kill(pid_, SIGINT);
    // Draining until end of output or time-out keeps the child from blocking on a full pipe while
    // it shuts down.
    while (Line()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal, not by exit, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<std::string> words_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// Each change to the fake tree's words must produce one new line. The first line reflects input
// 0x0001, so position 1 is seated.
TEST(CliDio, WatchShowsEveryChangeUntilCtrlC) {
  FakePciTree cards;
  const std::string card = cards.AddDioCard(0);
  cards.SetWord(card, kInput, 0x0001);
  WatchRun run({"dio", "read", "--watch", "--json", "--driver", cards.Driver()});
  const std::optional<std::string> first = run.Line();
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(*first)["seated"], nlohmann::json({1})) << *first;

  // A handset seated in position 8, then a lamp lit.
  cards.SetWord(card, kInput, 0x0081);
  const std::optional<std::string> seated = run.Line();
  ASSERT_TRUE(seated);
  EXPECT_EQ(nlohmann::json::parse(*seated)["seated"], nlohmann::json({1, 8})) << *seated;
  // Output 0x0100 sets bit 0 of the high byte, which is the fail lamp of position 1.
  cards.SetWord(card, kOutput, 0x0100);
  const std::optional<std::string> lamp = run.Line();
  ASSERT_TRUE(lamp);
  const auto event = nlohmann::json::parse(*lamp);
  EXPECT_EQ(event["fail"], nlohmann::json({1})) << *lamp;
  EXPECT_GT(event["t"], 0.0);

  // Ctrl-C is the normal way to end the watch, so it must exit with 0.
  EXPECT_EQ(run.Interrupt(), 0);
}

TEST(CliDio, WriteSetsTheOutputWordThatTheNextRunReads) {
  FakePciTree cards;
  const std::string card = cards.AddDioCard(0);
  const std::string driver = " --driver " + cards.Driver();
  const CliOutput write = test::RunCli("dio write 0x0404 --json" + driver, false);
  ASSERT_EQ(write.exit_code, 0) << write.text;
  const auto written = nlohmann::json::parse(write.text);
  EXPECT_EQ(written["value"], 0x0404);
  EXPECT_EQ(written["read_back"], 0x0404);
  // The write lands in the fake device tree itself, which outlives the run, so the next process
  // reads it back.
  EXPECT_EQ(cards.Word(card, kOutput), 0x0404);

  const CliOutput read = test::RunCli("dio read --json" + driver, false);
  EXPECT_EQ(nlohmann::json::parse(read.text)["output"], 0x0404) << read.text;

  // A decimal word, on a simulated card within the one run.
  const CliOutput sim = test::RunCli("dio write 513 --json --driver sim", false);
  ASSERT_EQ(sim.exit_code, 0) << sim.text;
  EXPECT_EQ(nlohmann::json::parse(sim.text)["read_back"], 0x0201) << sim.text;
}

// Each successful pulse makes two writes: the old word with one lamp bit added, then the old word
// restored.
TEST(CliDio, PulseLightsALampOnlyOverASeatedHandset) {
  // Card 0 has a handset in position 3 and the pass lamp of position 1 on;
  // card 1 a handset in position 2.
  FakePciTree cards;
  const std::string card0 = cards.AddDioCard(0), card1 = cards.AddDioCard(1);
  cards.SetWord(card0, kInput, 0x0004);
  cards.SetWord(card0, kOutput, 0x0001);
  cards.SetWord(card1, kInput, 0x0002);
  const std::string driver = " --driver " + cards.Driver();

  using Writes = std::vector<std::pair<int, int>>;  // card, word
  const struct {
    std::string args;
    int exit_code;
    Writes writes;
  } cases[] = {
      {"3 --pass" + driver, 0, {{0, 0x0005}, {0, 0x0001}}},
      {"3 --fail" + driver, 0, {{0, 0x0401}, {0, 0x0001}}},
      {"2 --pass" + driver, 20, {}},
      {"2 --fail --force" + driver, 0, {{0, 0x0201}, {0, 0x0001}}},
      {"2 --pass --card 1" + driver, 0, {{1, 0x0002}, {1, 0x0000}}},
      // The simulated card's inputs show no handset.
      {"1 --pass --driver sim", 20, {}},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCli("dio pulse --json " + c.args, false);
    EXPECT_EQ(out.exit_code, c.exit_code) << c.args << "\n" << out.text;
    const auto event = nlohmann::json::parse(out.text);
    EXPECT_EQ(event["pulsed"], !c.writes.empty()) << c.args;
    Writes writes;
    for (const auto& w : event["writes"]) writes.emplace_back(w["card"], w["value"]);
    EXPECT_EQ(writes, c.writes) << c.args << "\n" << out.text;
  }
  // After every case, card 0's output is back to its starting word.
  EXPECT_EQ(cards.Word(card0, kOutput), 0x0001);

  const CliOutput refused = test::RunCli("dio pulse 2 --pass" + driver);
  EXPECT_NE(refused.text.find("card 0: position 2 has no handset (input 0x0004): its pass lamp stays dark"),
            std::string::npos)
      << refused.text;
}

// A busy slot clears bit 2·i of its group's latch, where i is the slot's index 0–3 within its
// group. Slots 1 and 3 clear bits 0 and 4: 0xFF becomes 0xEE. Slot 6 has index 1 and clears bit 2,
// giving 0xFB. All eight slots give 0xAA in both groups.
TEST(CliDio, RelaysLatchTheBusySlotsOfEachGroup) {
  const struct {
    std::string slots;
    int group1, group2;
  } cases[] = {
      {"", 0xFF, 0xFF},
      {"1 3", 0xEE, 0xFF},
      {"6", 0xFF, 0xFB},
      {"1 2 3 4 5 6 7 8", 0xAA, 0xAA},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCli("dio relays --parport sim --json " + c.slots, false);
    ASSERT_EQ(out.exit_code, 0) << c.slots << "\n" << out.text;
    const auto event = nlohmann::json::parse(out.text);
    ASSERT_EQ(event["groups"].size(), 2u) << out.text;
    EXPECT_EQ(event["groups"][0]["latch"], c.group1) << c.slots << "\n" << out.text;
    EXPECT_EQ(event["groups"][1]["latch"], c.group2) << c.slots << "\n" << out.text;
  }
  // The routine's register writes: select, data, latch of the group.
  const CliOutput text = test::RunCli("dio relays 1 3 --parport sim");
  // The expected text fixes the order of the three register writes for each group and the values
  // written.
  EXPECT_NE(text.text.find("busy slots 1.3.....\nslots 1-4: latch 0xEE (0x37A=0xC3, 0x378=0xEE, 0x37A=0xC1)\n"
                           "slots 5-8: latch 0xFF (0x37A=0xC3, 0x378=0xFF, 0x37A=0xC7)\n"),
            std::string::npos)
      << text.text;

  test::TempDir dir;
  // The parport path lies inside a fresh temporary directory, so it cannot exist, and the system's
  // reason must be passed through.
  const CliOutput missing = test::RunCli("dio relays 1 --parport " + dir.dir() + "parport9");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.text.find("parport9 does not open (No such file or directory)"), std::string::npos)
      << missing.text;
}

// The advice fits this machine's reason: a system without /dev/port is not
// told to run as root.
TEST(CliDio, IsaBoardWithoutPortAccessSaysWhy) {
  const int fd = open("/dev/port", O_RDWR | O_CLOEXEC);
  // errno is saved right after open, before any other call can change it.
  const int why = errno;
  if (fd >= 0) {
    close(fd);
    // The test runs only where /dev/port cannot be opened, so it never touches real ISA ports.
    GTEST_SKIP() << "this machine gives direct port access; the ISA ports are not for a test to touch";
  }
  const CliOutput read = test::RunCli("dio read --isa");
  EXPECT_EQ(read.exit_code, 2);
  const std::string problem = "torvane-cli dio read: ISA board: no direct port access: ";
  if (why == ENOENT) {
    EXPECT_NE(read.text.find(problem + "no /dev/port on this system (" + std::strerror(why) +
                             ": the kernel offers no port I/O device here)"),
              std::string::npos)
        << read.text;
    EXPECT_EQ(read.text.find("root"), std::string::npos) << read.text;
  } else {
    EXPECT_NE(read.text.find(problem + "/dev/port does not open (" + std::strerror(why)), std::string::npos)
        << read.text;
  }
  // This check is separate from the branch above: a refused open must add the root hint on top of
  // the strerror text.
  if (why == EACCES || why == EPERM) {
    EXPECT_NE(read.text.find("only root may open it"), std::string::npos) << read.text;
  }
  const CliOutput pulse = test::RunCli("dio pulse 1 --pass --isa --json", false);
  EXPECT_EQ(pulse.exit_code, 2);
  // With --json, the same failure is a single error event named ERR_COM.
  EXPECT_EQ(nlohmann::json::parse(pulse.text)["name"], "ERR_COM") << pulse.text;
}

// Usage errors exit with 31 and help exits with 0. 0x10000 is refused because it needs a
// seventeenth bit.
TEST(CliDio, HelpAndBadInvocations) {
  const struct {
    std::string args;
    int code;
    const char* text;  // must appear in stdout + stderr
  } cases[] = {
      {"dio --help", 0, "relays"},
      {"dio pulse --help", 0, "--force"},
      {"dio", 31, "A subcommand is required"},
      {"dio write", 31, "VALUE is required"},
      {"dio write 0x10000", 31, "torvane-cli dio write: bad VALUE '0x10000'"},
      {"dio write 12abc", 31, "bad VALUE '12abc'"},
      {"dio pulse 9 --pass", 31, "torvane-cli dio pulse: SLOT"},
      {"dio pulse 3", 31, "give one of --pass and --fail"},
      {"dio pulse 3 --pass --fail", 31, "excludes"},
      {"dio relays 0 --parport sim", 31, "SLOT"},
      {"dio read --isa --card 1", 31, "excludes"},
      {"dio read --card 128", 31, "--card"},
      {"dio read --driver bogus", 31, "torvane-cli dio read: bad --driver 'bogus'"},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCli(c.args);
    EXPECT_EQ(out.exit_code, c.code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.text), std::string::npos) << c.args << "\n" << out.text;
  }
}

}  // namespace
}  // namespace torvane
