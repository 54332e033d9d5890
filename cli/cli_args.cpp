#include "cli/cli_args.h"

#include <cstdio>

#include "platform/trace.h"

namespace torvane::cli {

namespace {
StderrTraceSink g_stderr_trace;
}  // namespace

Args::Args(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool Args::TakeValue(const std::string& name, std::string& value) {
  if (pos_ >= args_.size()) {
    std::fprintf(stderr, "torvane-cli: %s needs a value\n", name.c_str());
    return false;
  }
  value = args_[pos_++];
  return true;
}

bool Args::TakeCommon(CommonOptions& common, bool& error) {
  const std::string& arg = Peek();
  if (arg == "--program-dir") {
    ++pos_;
    error = !TakeValue(arg, common.program_dir);
    return true;
  }
  if (arg == "--trace") {
    ++pos_;
    common.trace = true;
    return true;
  }
  if (arg == "--json") {
    ++pos_;
    common.json = true;
    return true;
  }
  return false;
}

TraceSwitch::TraceSwitch(bool on) : on_(on) {
  if (on_) SetTraceSink(&g_stderr_trace);
}

TraceSwitch::~TraceSwitch() {
  if (on_) SetTraceSink(nullptr);
}

}  // namespace torvane::cli
