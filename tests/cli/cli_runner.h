#pragma once
// Runs torvane-cli as a user or script would and collects its output.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace torvane::test {

struct CliOutput {
  int exit_code = -1;
  std::string text;
};

// `args` after the program name; stderr joins stdout when `with_stderr`.
inline CliOutput RunCli(const std::string& args, bool with_stderr = true) {
  CliOutput out;
  const std::string command = std::string(TORVANE_CLI) + " " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.text.append(buf.data(), n);
  const int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace torvane::test
