#include "cli/cli_args.h"

#include <cstdio>

#include "image/result_code.h"
#include "platform/trace.h"

namespace torvane::cli {

namespace {
StderrTraceSink g_stderr_trace;
}  // namespace

void AddCommonOptions(CLI::App& app, CommonOptions& common) {
  app.add_option("--program-dir", common.program_dir,
                 "directory of the definition files, loaders and ports.map (default: TORVANE_HOME, else the "
                 "program's own directory)")
      ->type_name("DIR");
  app.add_flag("--json", common.json, "machine-readable output (JSON)");
  app.add_flag("--trace", common.trace, "diagnostic trace lines on stderr");
}

int BadInvocation(const std::string& command, const std::string& message) {
  const std::string program = command.empty() ? "torvane-cli" : "torvane-cli " + command;
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program.c_str(), message.c_str(),
               program.c_str());
  return static_cast<int>(ERR_BAD_PARAMS);
}

TraceSwitch::TraceSwitch(bool on) : on_(on) {
  if (on_) SetTraceSink(&g_stderr_trace);
}

TraceSwitch::~TraceSwitch() {
  if (on_) SetTraceSink(nullptr);
}

}  // namespace torvane::cli
