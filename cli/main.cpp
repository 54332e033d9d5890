// torvane-cli: the headless station.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_args.h"
#include "image/result_code.h"
#include "job/worker_shared_state.h"

namespace {

using torvane::cli::CommandRun;

// Pairs a registered subcommand with the function that runs it once it is parsed.
struct Command {
  CLI::App* app;
  CommandRun run;
};

// The first word that is not an option or the value of --program-dir: the
// command the operator meant, even when the parser cannot place it.
std::string FirstWord(int argc, char** argv) {
  // Skips the value after --program-dir, so "torvane-cli --program-dir dir flash" yields "flash";
  // returns empty when every argument starts with '-'.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--program-dir") == 0) {
      ++i;
      continue;
    }
    if (argv[i][0] != '-') return argv[i];
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane::cli;
  CLI::App app{"torvane-cli: the headless download station. Downloads firmware into up to " +
                   std::to_string(torvane::kSlotCount) + " handsets at once, one per serial port.",
               "torvane-cli"};
  app.set_version_flag("--version", std::string("torvane-cli ") + TORVANE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 success; otherwise the result code of the first failure (see the README), 31 for a bad "
      "command line.\nRun 'torvane-cli COMMAND --help' for a command's options.");
  CommonOptions common;
  AddCommonOptions(app, common);

  std::vector<CommandRun> runs;
  for (auto add : {AddFlashCommand, AddStationCommand, AddImageCommand, AddPlatformsCommand, AddModelsCommand,
                   AddPortsCommand, AddDioCommand, AddRecordsCommand, AddRecipeCommand}) {
    runs.push_back(add(app, common));
  }
  // Subcommands keep the order they were added in.
  const std::vector<CLI::App*> apps = app.get_subcommands(std::function<bool(CLI::App*)>([](CLI::App*) { return true; }));
  std::vector<Command> commands;
  for (std::size_t i = 0; i < runs.size(); ++i) commands.push_back({apps[i], std::move(runs[i])});

  // --json is looked for by hand before parsing, because the bad-invocation returns below can
  // happen before or instead of the parse.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) ReportBadInvocationsAsJson(true);
  }
  // With no arguments the help goes to stderr and the exit code is the bad-parameters one, not 0.
  if (argc < 2) {
    std::fputs(app.help().c_str(), stderr);
    return static_cast<int>(torvane::ERR_BAD_PARAMS);
  }
  const std::string word = FirstWord(argc, argv);
  // "torvane-cli help flash", as other command-line tools take it.
  if (word == "help") {
    // The topic is the last argument, so "help flash" explains flash; "help" alone or "help help"
    // shows the main help.
    const std::string topic = argc > 2 ? argv[argc - 1] : "";
    if (topic.empty() || topic == "help") {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    for (const Command& c : commands) {
      if (c.app->get_name() == topic) {
        std::fputs(c.app->help().c_str(), stdout);
        return 0;
      }
    }
    return BadInvocation("", "no command '" + topic + "' to explain");
  }
  // A line of options only counts as known and is left to the parser, whose require_subcommand(1)
  // then rejects it as a ParseError.
  bool known = word.empty();
  for (const Command& c : commands) known = known || c.app->get_name() == word;
  if (!known) {
    std::string names;
    for (const Command& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
    return BadInvocation("", "unknown command '" + word + "' (commands: " + names + ")");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI::Success is how CLI11 ends a --help or --version request; app.exit prints it and returns
    // 0.
    return app.exit(e);  // --help or --version: shown on stdout
  } catch (const CLI::ParseError& e) {
    // Names the command that had been reached when parsing failed, so the error report says where
    // the bad option was.
    std::string command;
    for (const Command& c : commands) {
      if (!c.app->parsed()) continue;
      // A command with commands of its own ("dio read") is named in full.
      command = c.app->get_name();
      for (const CLI::App* sub : c.app->get_subcommands()) command += " " + sub->get_name();
    }
    return BadInvocation(command, e.what());
  }
  for (const Command& c : commands) {
    // Exactly one command is required, so the first parsed one is the command; its return value is
    // the exit code.
    if (c.app->parsed()) return c.run();
  }
  // Reached only if parsing succeeded but no command was marked parsed.
  return BadInvocation("", "no command given");
}
