#pragma once
// The command line of the commands that run download jobs (flash, station):
// the options they share, declared on the parser and completed once the
// parser is done, and the reports every such run ends with.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/flash_console.h"
#include "cli/metrics_option.h"
#include "cli/recipe_gate.h"
#include "cli/records_setup.h"
#include "job/station_loader.h"
#include "job/worker_shared_state.h"
#include "service/handset_service.h"

namespace torvane {
class StationSerialLine;
}

namespace torvane::cli {

struct PortSpec {
  std::string name;
  std::uint32_t com_number = 0;  // 0 when given as a device path
  std::string device;            // set when given as a device path
};

// "COM5-COM12", "COM5,COM7", "5-8", or device paths, comma separated; "" or
// the reason the text is not a port list.
std::string ParsePorts(const std::string& text, std::vector<PortSpec>& ports);

// What the command line asks for.
struct FlashCommand {
  std::string name;  // the command's name, for its messages
  CommonOptions* common = nullptr;
  StationRequest request;
  std::string ports_text;
  // The most ports the command drives, and what limits them, for the
  // refusal of more ("the station has 32 slots").
  std::uint32_t max_ports = kSlotCount;
  std::string max_ports_reason;
  std::vector<std::string> port_names;  // per slot, as the operator named them
  bool plain = false;
  bool no_log = false;
  // --base: where a raw binary image's first byte goes.
  std::string base_text;
  // --format: the image's format as the operator states it (ImageFormatWords).
  std::string format_text;
  // --no-verify-after: programming ends without reading the flash back.
  bool no_verify_after = false;
  // After each job the port waits for the next handset, until Ctrl-C.
  bool loop = false;
  std::uint32_t baud = CTorvaneThread::kDownloadOpenBaud;
  std::uint32_t power_settle_ms = static_cast<std::uint32_t>(CTorvaneThread::kPowerSettleTime.count());
  std::uint32_t nvm_finish_ms = static_cast<std::uint32_t>(kNvmFinishWait.count());
  std::chrono::milliseconds nvm_finish = kNvmFinishWait;
  // --supply: the bench supply that answers the power requests; empty: they
  // are answered at once.
  std::string supply_text;
  PortSpec supply;
  std::string supply_model = "HP3632";
  RecordsOptions records;
  MetricsOptions metrics;
  RecipeOptions recipe;
};

// Declares the job options on `sub`; `loop_option` adds --loop. Set
// `command.max_ports` first: the help names it.
void DeclareFlashOptions(CLI::App& sub, FlashCommand& command, bool loop_option);

// After the parser: what it cannot check alone. The exit code of a bad
// invocation, or 0.
int CompleteFlash(FlashCommand& command);

// One port of the station line (--supply, --jig): exactly one item of a
// port list. "" or the reason it is not one port.
std::string ParseOnePort(const std::string& text, PortSpec& port);

// Why `port` (--jig, --supply) cannot serve the station line next to the
// handsets of `command` (after CompleteFlash), or "": it is one of their
// ports, by its COM number or by the device that ports.map and symbolic
// links lead it to. The station would wait on its own port, or fail it "in
// use" against itself.
std::string HandsetPortClash(const FlashCommand& command, const PortSpec& port);

// Points `line` at `port`: a COM number through ports.map in
// `program_dir`, or the device path as given.
void PointStationLine(StationSerialLine& line, const PortSpec& port, const std::string& program_dir);

// The "PWR Model:" number of a model name (index + 1).
std::uint32_t SupplyModelNumber(const std::string& model);

// Live lines on a terminal, plain lines otherwise or with --plain, JSON
// with --json.
OutputMode ChooseOutputMode(const FlashCommand& command);

// A load that failed before any job started: one line on stderr (and the
// JSON error event); returns the exit code.
int ReportLoadFailure(const LoadResult& result, const std::string& image, FlashConsole& console);

// A run whose job records could not be kept is refused before any port
// opens: ERR_FILEIO, with the reason on stderr and as the JSON error event.
int ReportRecordsFailure(const std::string& error, FlashConsole& console);


// --metrics: the station monitor on `console`'s slots, the job records not
// yet stored (`records`, may be null) and the station line's peers, before
// any job starts; null when not asked for. One that cannot listen is refused
// like a bad command line: the reason on stderr and as the JSON error event,
// `*exit_code` ERR_BAD_PARAMS (else 0).
std::unique_ptr<RunningMonitor> StartCommandMetrics(const FlashCommand& command, Station& station,
                                                    FlashConsole& console, const StationRecords* records,
                                                    std::vector<MonitoredLine> lines, int* exit_code);

// A port that could not be opened shows only " COMM SETTING ERROR! "; the
// link knows the device and the system's reason.
void ReportPortCauses(Station& station, const std::vector<std::string>& port_names);

// The result table (or the JSON summary event). The exit code is the first
// failed port's code; with `loop` the code of the last failure of the first
// port that had any, 0 when every counted job passed.
int PrintSummary(const std::vector<PortStatus>& status, OutputMode mode, bool loop, FlashConsole& console);

}  // namespace torvane::cli
