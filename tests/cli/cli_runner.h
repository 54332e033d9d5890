#pragma once
// Runs torvane-cli as a user or script would and collects its output. A
// program that hangs is ended after a time limit, so a hang fails its test
// instead of holding up the whole run.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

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

}  // namespace torvane::test
