#pragma once
// Argument handling shared by the torvane-cli subcommands. Each subcommand
// declares its options on the command line parser and hands back what runs
// once the whole line has been read without fault.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "image/firmware_file.h"

namespace torvane::cli {

// Options every subcommand understands, before or after the command's name.
struct CommonOptions {
  std::string program_dir;  // --program-dir, else TORVANE_HOME, else the executable's directory
  bool trace = false;       // --trace: diagnostic trace lines to stderr
  bool json = false;        // --json
};

// Declares the common options on `app` (the program or a subcommand); both
// places fill the same `common`.
void AddCommonOptions(CLI::App& app, CommonOptions& common);

// Prints "torvane-cli[ COMMAND]: MESSAGE" and where help is found to stderr;
// returns the exit code of a bad invocation (ERR_BAD_PARAMS).
int BadInvocation(const std::string& command, const std::string& message);
// With `on`, BadInvocation also prints a JSON "error" event on stdout.
void ReportBadInvocationsAsJson(bool on);

// An address: "0x" and 1 to 8 hex digits, or decimal digits up to
// 4294967295; false for anything else.
bool ParseAddress(const std::string& text, std::uint32_t& value);

// The words --format takes, in ImageFormat's order.
std::vector<std::string> ImageFormatWords();

// --base and --format (`base_text`, `format_text`, empty when not given) for
// the firmware file `image`: sets `options.base`. "" or what is wrong, for
// BadInvocation. The readers choose the format by the name and the base, so
// --format cannot overrule them: it must agree. What it does allow is
// --format binary with --base on a file of S-records or Intel HEX, which is
// otherwise refused: its text would be sent, not the data of its records.
std::string CompleteImageOptions(const std::string& image, const std::string& base_text,
                                 const std::string& format_text, FirmwareFileOptions& options);

// What a subcommand does once its command line has been taken; returns the
// process's exit code.
using CommandRun = std::function<int()>;

// Each adds its subcommand with its options to `app`. The run may be
// called only when that subcommand was given and the parse succeeded.
CommandRun AddPlatformsCommand(CLI::App& app, CommonOptions& common);
CommandRun AddImageCommand(CLI::App& app, CommonOptions& common);
CommandRun AddFlashCommand(CLI::App& app, CommonOptions& common);
CommandRun AddModelsCommand(CLI::App& app, CommonOptions& common);
CommandRun AddPortsCommand(CLI::App& app, CommonOptions& common);
CommandRun AddStationCommand(CLI::App& app, CommonOptions& common);
CommandRun AddDioCommand(CLI::App& app, CommonOptions& common);
CommandRun AddRecordsCommand(CLI::App& app, CommonOptions& common);
CommandRun AddRecipeCommand(CLI::App& app, CommonOptions& common);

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

}  // namespace torvane::cli
