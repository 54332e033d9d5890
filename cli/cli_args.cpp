#include "cli/cli_args.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "image/result_code.h"
#include "platform/trace.h"

namespace torvane::cli {

namespace {
StderrTraceSink g_stderr_trace;
// Set by main when --json is on the command line: a script reading the
// events then gets the refusal as an event too.
bool g_json_errors = false;
}  // namespace

void ReportBadInvocationsAsJson(bool on) { g_json_errors = on; }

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
  if (g_json_errors) {
    const nlohmann::json event{{"event", "error"},
                               {"code", ERR_BAD_PARAMS},
                               {"name", ResultCodeSymbol(ERR_BAD_PARAMS)},
                               {"text", "bad command line"},
                               {"cause", message}};
    std::printf("%s\n", event.dump().c_str());
    std::fflush(stdout);
  }
  return static_cast<int>(ERR_BAD_PARAMS);
}

TraceSwitch::TraceSwitch(bool on) : on_(on) {
  if (on_) SetTraceSink(&g_stderr_trace);
}

TraceSwitch::~TraceSwitch() {
  if (on_) SetTraceSink(nullptr);
}

}  // namespace torvane::cli
