// The torvane-sim program as scripts use it: start, wait for the ready file,
// reach a handset through the port map, stop with SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/sim/wire_port.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace torvane::sim::test {
namespace {

std::map<int, std::string> ReadPortMap(const std::filesystem::path& path) {
  std::map<int, std::string> ports;
  std::ifstream in(path);
  std::string line;
  bool in_ports = false;
  while (std::getline(in, line)) {
    if (line.rfind('[', 0) == 0) in_ports = line == "[Ports]";
    int com = 0;
    char device[256];
    if (in_ports && std::sscanf(line.c_str(), "COM%d=%255s", &com, device) == 2) ports[com] = device;
  }
  return ports;
}

TEST(TorvaneSimProgram, EightHandsetsPublishedUntilStopped) {
  const torvane::test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  const std::string ready = (dir / "ready").string();
  std::vector<std::string> args = {TORVANE_SIM_PROGRAM, "--count", "8", "--first-com", "11",
                                   "--program-dir", dir.string(), "--types-dir", TORVANE_TEST_DATA_DIR,
                                   "--ready-file", ready, "--ping-delay", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Generous bound: the program is ready long before this.
  for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  const auto ports = ReadPortMap(dir / "ports.map");
  ASSERT_EQ(ports.size(), 8u);
  EXPECT_EQ(ports.begin()->first, 11);
  EXPECT_EQ(ports.rbegin()->first, 18);
  for (const auto& [com, device] : ports) {
    WirePort port(device);
    ASSERT_TRUE(port.IsOpen()) << "COM" << com;
    EXPECT_EQ(PingUntilAnswered(port), 3) << "COM" << com;
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "ports.map"));
  EXPECT_FALSE(std::filesystem::exists(ready));
}

}  // namespace
}  // namespace torvane::sim::test
