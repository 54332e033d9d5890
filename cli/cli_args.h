#pragma once
// Argument handling shared by the torvane-cli subcommands.

#include <string>
#include <vector>

namespace torvane::cli {

// Options every subcommand understands.
struct CommonOptions {
  std::string program_dir;  // --program-dir, else TORVANE_HOME, else the executable's directory
  bool trace = false;       // --trace: diagnostic trace lines to stderr
  bool json = false;        // --json
};

class Args {
 public:
  Args(int argc, char** argv, int first);

  bool Done() const { return pos_ >= args_.size(); }
  const std::string& Peek() const { return args_[pos_]; }
  std::string Take() { return args_[pos_++]; }
  // Takes the value of option `name`; false (after printing why) when missing.
  bool TakeValue(const std::string& name, std::string& value);
  // Consumes a common option at the current position; true when it was one.
  bool TakeCommon(CommonOptions& common, bool& error);

 private:
  std::vector<std::string> args_;
  std::size_t pos_ = 0;
};

// Installs the stderr trace sink for the life of the command when asked.
class TraceSwitch {
 public:
  explicit TraceSwitch(bool on);
  ~TraceSwitch();
  TraceSwitch(const TraceSwitch&) = delete;
  TraceSwitch& operator=(const TraceSwitch&) = delete;

 private:
  bool on_;
};

int RunPlatforms(Args& args);
int RunImage(Args& args);
int RunFlash(Args& args);

}  // namespace torvane::cli
