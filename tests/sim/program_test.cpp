// The torvane-sim program as scripts use it: start, wait for the ready file,
// reach a handset through the port map, stop with SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/sim/wire_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

// posix_spawn below passes this environment on to the child.
extern char** environ;

namespace torvane::sim::test {
namespace {

// Reads a section-based text file and keeps only "COMn=device" lines under [Ports]. A missing file
// gives an empty map, device names stop at whitespace or 255 characters, and a repeated COM number
// keeps its last device.
std::map<int, std::string> ReadPortMap(const std::filesystem::path& path) {
  std::map<int, std::string> ports;
  std::ifstream in(path);
  std::string line;
  bool in_ports = false;
  while (std::getline(in, line)) {
    // rfind with position 0 tests whether the line starts with '['; each section header switches
    // in_ports on or off.
    if (line.rfind('[', 0) == 0) in_ports = line == "[Ports]";
    int com = 0;
    char device[256];
    if (in_ports && std::sscanf(line.c_str(), "COM%d=%255s", &com, device) == 2) ports[com] = device;
  }
  return ports;
}

// Starts torvane-sim with `args` (after the program name) and waits for its
// ready file `ready`; 0 when it did not come up.
pid_t StartSim(std::vector<std::string> args, const std::string& ready) {
  // The program path becomes argv[0]; argv points into args, which lives until posix_spawn has
  // returned.
  args.insert(args.begin(), TORVANE_SIM_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  // If the ready file does not appear in time, the child is killed and reaped before 0 is
  // returned, so no process is left behind.
  if (torvane::test::WaitUntil([&] { return std::filesystem::exists(ready); })) return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}

// SIGTERM, then true when the program ended on its own with status 0.
bool StopSim(pid_t pid) {
  // False if the signal could not be sent, the wait failed, the program ended by a signal or it
  // exited with a nonzero status.
  int status = 0;
  return kill(pid, SIGTERM) == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::json> JsonLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::istringstream text(ReadText(path));
  std::string line;
  while (std::getline(text, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(TorvaneSimProgram, EightHandsetsPublishedUntilStopped) {
  const torvane::test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  const std::string ready = (dir / "ready").string();
  const pid_t pid = StartSim({"--count", "8", "--first-com", "11", "--program-dir", dir.string(), "--types-dir",
                              TORVANE_TEST_DATA_DIR, "--ready-file", ready, "--ping-delay", "0"},
                             ready);
  ASSERT_NE(pid, 0);
  // Eight handsets from --first-com 11 occupy COM11 to COM18.
  const auto ports = ReadPortMap(dir / "ports.map");
  ASSERT_EQ(ports.size(), 8u);
  EXPECT_EQ(ports.begin()->first, 11);
  EXPECT_EQ(ports.rbegin()->first, 18);
  for (const auto& [com, device] : ports) {
    WirePort port(device);
    ASSERT_TRUE(port.IsOpen()) << "COM" << com;
    // Each handset answers on the third ping.
    EXPECT_EQ(PingUntilAnswered(port), 3) << "COM" << com;
  }

  EXPECT_TRUE(StopSim(pid));
  EXPECT_FALSE(std::filesystem::exists(dir / "ports.map"));
  EXPECT_FALSE(std::filesystem::exists(ready));
}

TEST(TorvaneSimProgram, StationLinePublishedWithTheHandsetsAndLoggedAtExit) {
  const torvane::test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  const std::string ready = (dir / "ready").string();
  std::filesystem::create_directory(dir / "out");
  const pid_t pid = StartSim({"--count", "2", "--com-dir", dir.string(), "--types-dir", TORVANE_TEST_DATA_DIR,
                              "--ready-file", ready, "--out", (dir / "out").string(), "--station-line", "COM1",
                              "--jig-seat-ms", "0", "--jig-positions", "2", "--jig-cr-only"},
                             ready);
  ASSERT_NE(pid, 0);
  // The ready file doubles as a port map here and lists three ports: the two handsets and the
  // station line.
  EXPECT_EQ(ReadPortMap(ready).size(), 3u);
  {
    WirePort jig((dir / "COM1").string());
    ASSERT_TRUE(jig.IsOpen());
    jig.Send("RD01\r\n");
    EXPECT_EQ(jig.Read(5, 1000), Text("NR01\r"));
    jig.Send("RD02\r\n");
    EXPECT_EQ(jig.Read(5, 1000), Text("ST02\r"));
    // The supply command ends in a NUL byte after CR LF, and that NUL appears as the final 00 in
    // the hex log.
    jig.Send(Bytes{'O', 'U', 'T', 'P', ':', 'S', 'T', 'A', 'T', ' ', 'O', 'F', 'F', '\r', '\n', 0});
    // The supply switches the handsets off: a ping goes unanswered.
    WirePort handset((dir / "COM6").string());
    ASSERT_TRUE(handset.IsOpen());
    EXPECT_EQ(PingUntilAnswered(handset, 10), 0);
  }
  ASSERT_TRUE(StopSim(pid));

  // The logs: the jig's exchanges, the supply's commands, every byte in hex.
  const std::filesystem::path out = dir / "out";
  const auto jig_log = JsonLines(out / "COM1.jig.jsonl");
  ASSERT_EQ(jig_log.size(), 2u);
  EXPECT_EQ(jig_log[1]["line"], "RD02");
  EXPECT_EQ(jig_log[1]["answer"], "ST02\r");
  const auto supply_log = JsonLines(out / "COM1.supply.jsonl");
  ASSERT_EQ(supply_log.size(), 1u);
  EXPECT_EQ(supply_log[0]["line"], "OUTP:STAT OFF");
  EXPECT_EQ(supply_log[0]["result"], "ok");
  std::istringstream bytes_txt(ReadText(out / "COM1.bytes.txt"));
  std::string line, hex;
  while (std::getline(bytes_txt, line)) {
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    // find_first_not_of returns 0 only when the first character is not a digit, so this requires
    // each line to start with a time.
    EXPECT_NE(line.find_first_not_of("0123456789"), 0u) << line;  // the time first
    hex += line.substr(space);
  }
  // The hex holds all three lines as sent, CR LF and the final NUL included, while the JSON logs
  // record the lines without line endings.
  EXPECT_EQ(hex, " 52 44 30 31 0d 0a 52 44 30 32 0d 0a 4f 55 54 50 3a 53 54 41 54 20 4f 46 46 0d 0a 00");
  int power_offs = 0;
  // The comparison yields a bool, which is added as 0 or 1.
  for (const auto& entry : JsonLines(out / "COM6.commands.jsonl")) power_offs += entry["cmd"] == "off";
  EXPECT_EQ(power_offs, 1);
}

}  // namespace
}  // namespace torvane::sim::test
