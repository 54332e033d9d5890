#pragma once
// Runs torvane-cli as a user or script would and collects its output. A
// program that hangs is ended after a time limit, so a hang fails its test
// instead of holding up the whole run.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvane::test {

struct CliOutput {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string text;
  bool timed_out = false;  // ended with SIGKILL after the time limit
};

// Starts `argv` (null-terminated) with its standard output on a pipe; the
// read end, or -1 when it could not be started.
inline int SpawnWithOutputPipe(char* const argv[], pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int spawned = posix_spawn(pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

// `args` after the program name, as a shell reads them; stderr joins stdout
// when `with_stderr`.
inline CliOutput RunCliWithin(const std::string& args, std::chrono::milliseconds limit, bool with_stderr = true) {
  CliOutput out;
  const std::string command =
      std::string("exec ") + TORVANE_CLI + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
  std::string shell = "/bin/sh", dash_c = "-c", line = command;
  char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
  pid_t pid = -1;
  const int fd = SpawnWithOutputPipe(argv, &pid);
  if (fd < 0) return out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> buf;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    out.text.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The limit for runs that must not hang: far above any run of the suites.
inline constexpr std::chrono::minutes kCliRunLimit{3};

inline CliOutput RunCli(const std::string& args, bool with_stderr = true) {
  return RunCliWithin(args, kCliRunLimit, with_stderr);
}

// Runs torvane-cli with `args` (split at blanks). Once a line of its standard
// output contains `trigger` it is sent `signals`, `pause` after the trigger
// and apart. With `close_output` its standard output is closed before it
// writes anything, as `| head -0` would. A program still running after `limit` is killed and its
// exit code is -1. `at_trigger`, when given, runs at the trigger before the
// signals go (a test looks at the running program then).
inline CliOutput RunCliSignalled(const std::string& args, const std::string& trigger, std::vector<int> signals,
                                 bool close_output = false, std::chrono::seconds limit = std::chrono::seconds(60),
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                                 const std::function<void()>& at_trigger = {}) {
  std::vector<std::string> words{TORVANE_CLI};
  for (std::size_t pos = 0; pos < args.size();) {
    const std::size_t blank = std::min(args.find(' ', pos), args.size());
    if (blank > pos) words.push_back(args.substr(pos, blank - pos));
    pos = blank + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  test::CliOutput out;
  pid_t pid = -1;
  const int fd = test::SpawnWithOutputPipe(argv.data(), &pid);
  if (fd < 0) return out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (close_output) {
    close(fd);
  } else {
    std::FILE* stream = fdopen(fd, "r");
    char* line = nullptr;
    std::size_t size = 0;
    bool sent = false;
    while (getline(&line, &size, stream) > 0) {
      out.text += line;
      if (sent || std::string(line).find(trigger) == std::string::npos) continue;
      sent = true;
      if (at_trigger) at_trigger();
      for (int signal : signals) {
        std::this_thread::sleep_for(pause);
        kill(pid, signal);
      }
    }
    std::free(line);
    std::fclose(stream);
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The JSON objects of a run's standard output, one per line; the last line
// may lack its line feed.
inline std::vector<nlohmann::json> JsonEvents(const std::string& text) {
  std::vector<nlohmann::json> events;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t eol = text.find('\n', pos);
    events.push_back(nlohmann::json::parse(text.substr(pos, eol - pos)));
    pos = eol == std::string::npos ? text.size() : eol + 1;
  }
  return events;
}

}  // namespace torvane::test
