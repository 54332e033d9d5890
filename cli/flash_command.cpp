/*
 * Turns the flash subcommand's options into a StationRequest and reports how the run ended.
 * DeclareFlashOptions binds options to fields of a FlashCommand. After CLI parsing, CompleteFlash
 * parses --ports and --supply, checks option combinations and the program directory's
 * configuration, and fills the request, returning 0 or an error code. ChooseOutputMode,
 * StartCommandMetrics and the Report functions serve the run itself. PrintSummary prints the
 * per-port table or builds the JSON summary, and takes the exit code from the first failing port.
 */
#include "cli/flash_command.h"

#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/terminal_width.h"

#include "image/platform_def.h"
#include "platform/host_name.h"
#include "platform/port_map.h"
#include "platform/program_dir.h"
#include "platform/text.h"
#include "station/bench_supply.h"
#include "station/station_serial_line.h"

namespace torvane::cli {

namespace {

// The port map's upper bound, shared by the number check in ParsePorts and its error message.
constexpr unsigned kMaxComNumber = PortMap::kMaxComNumber;

// Operator texts are padded with blanks for the display; a message line
// does without them.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // A text of blanks only gives an empty string; otherwise the span from the first to the last
  // non-blank, so "  OK  " gives "OK".
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

constexpr std::uint32_t kFlashBaudRates[] = {115200, 230400, 460800, 921600};

std::string BaudRateList() {
  std::string list;
  // Gives "115200, 230400, 460800, 921600", used both in the error message and in the help text.
  for (std::uint32_t b : kFlashBaudRates) list += (list.empty() ? "" : ", ") + std::to_string(b);
  return list;
}

// Refuses anything but one of the listed rates, named in the message.
CLI::Validator BaudRateValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        for (std::uint32_t b : kFlashBaudRates) {
          // The comparison is on exact text with no number conversion, so " 115200" or "0115200"
          // is refused.
          if (text == std::to_string(b)) return {};
        }
        return "'" + text + "' is not a download rate; allowed: " + BaudRateList();
      },
      "{" + BaudRateList() + "}");
}

// The same table that SupplyModelNumber indexes, so IsMember accepts exactly the names that map to
// a model number.
std::vector<std::string> SupplyModelNames() { return {std::begin(kSupplyModels), std::end(kSupplyModels)}; }

// A configuration file of the program directory that the run cannot trust:
// the reason on stderr and as the JSON error event, ERR_FILEIO.
int RefuseConfigFile(const FlashCommand& command, const std::string& why) {
  std::fprintf(stderr, "torvane-cli %s: %s\n", command.name.c_str(), why.c_str());
  if (command.common->json) {
    const nlohmann::json event{{"event", "error"},
                               {"code", ERR_FILEIO},
                               {"name", ResultCodeSymbol(ERR_FILEIO)},
                               {"text", "bad configuration file"},
                               {"cause", why}};
    // Compact single-line output with non-ASCII left unescaped; invalid UTF-8 is replaced instead
    // of making dump throw.
    std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    // Flushed so that a reader on a pipe gets the event before the process exits with the code.
    std::fflush(stdout);
  }
  return static_cast<int>(ERR_FILEIO);
}

}  // namespace

std::string ParsePorts(const std::string& text, std::vector<PortSpec>& ports) {
  std::size_t pos = 0;
  // The bound includes text.size(), so an empty text or a trailing comma yields an empty item,
  // which is refused. Example: "COM5-COM7,/dev/ttyUSB0" pushes COM5, COM6 and COM7, then the path
  // with number 0.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    // When no comma is left, pos becomes size()+1 and ends the loop.
    pos = comma + 1;
    if (item.empty()) return "an empty item";
    // Any slash or backslash marks a device path, which is taken whole with no number checks; it
    // serves as both name and device.
    if (item.find('/') != std::string::npos || item.find('\\') != std::string::npos) {
      ports.push_back({item, 0, item});
      continue;
    }
    auto number = [](std::string s) -> std::uint32_t {
      // The prefix is removed only when something follows it, and only in all-upper or all-lower
      // case, so "COM" alone or "Com5" fails the digit test and gives 0.
      if (s.size() > 3 && (s.compare(0, 3, "COM") == 0 || s.compare(0, 3, "com") == 0)) s = s.substr(3);
      // At most three digits, so ParseDecimal cannot overflow; 0 also means "not a number",
      // because COM numbers start at 1.
      if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
      return ParseDecimal(s);
    };
    const std::size_t dash = item.find('-');
    // With no dash, substr(0, npos) is the whole item. "5-8", "COM5-COM8" and "COM5-8" all give 5
    // to 8. "5-" gives an empty second part and so 0, and "5-6-7" fails the digit test on "6-7".
    const std::uint32_t first = number(item.substr(0, dash));
    const std::uint32_t last = dash == std::string::npos ? first : number(item.substr(dash + 1));
    if (first == 0 || last == 0 || first > kMaxComNumber || last > kMaxComNumber) {
      return Format("'%s' is not COMn, n-m, COMn-COMm (n from 1 to %u) or a device path", item.c_str(),
                    static_cast<unsigned>(kMaxComNumber));
    }
    if (last < first) return Format("the range '%s' runs backwards", item.c_str());
    for (std::uint32_t c = first; c <= last; ++c) ports.push_back({Format("COM%u", c), c, {}});
  }
  return {};
}

std::string ParseOnePort(const std::string& text, PortSpec& port) {
  std::vector<PortSpec> ports;
  if (std::string why = ParsePorts(text, ports); !why.empty()) return why;
  // A range such as "5-6" expands to two specs and counts as a list here.
  if (ports.size() != 1) return "one port, not a list";
  port = ports.front();
  return {};
}

std::string HandsetPortClash(const FlashCommand& command, const PortSpec& port) {
  // The map is read at every call, from the request's program directory, so that directory must
  // already be resolved.
  const PortMap map = PortMap::Load(command.request.program_dir);
  const auto device_of = [&map](std::uint32_t com_number, const std::string& device) {
    return ResolvedDevicePath(device.empty() ? map.DevicePath(com_number) : device);
  };
  const std::string device = device_of(port.com_number, port.device);
  const std::vector<StationPort>& handsets = command.request.workers.ports;
  for (std::size_t i = 0; i < handsets.size(); ++i) {
    const bool same_com = port.device.empty() && handsets[i].device.empty() && port.com_number == handsets[i].com_number;
    // Ports are compared by resolved device path, so COM5 and the path the map gives for COM5
    // count as the same port. The index i lines up with port_names because CompleteFlash fills
    // both lists in one loop.
    if (!same_com && device_of(handsets[i].com_number, handsets[i].device) != device) continue;
    return Format("%s is %s, the port of slot %u (%s): a handset's port cannot serve the station line too",
                  port.name.c_str(), device.c_str(), static_cast<unsigned>(i + 1), command.port_names[i].c_str());
  }
  return {};
}

void PointStationLine(StationSerialLine& line, const PortSpec& port, const std::string& program_dir) {
  line.SetPortMapDir(program_dir);
  // ParsePorts leaves device empty only for COMn items, so the COM number is used just for those,
  // and a path always wins.
  if (port.device.empty()) {
    line.SetCom(static_cast<std::uint16_t>(port.com_number));
  } else {
    line.SetDevicePath(port.device);
  }
}

// Returns the 1-based table position; an unmatched name gives 1, the same as the table's first
// entry.
std::uint32_t SupplyModelNumber(const std::string& model) {
  for (std::size_t i = 0; i < std::size(kSupplyModels); ++i) {
    if (model == kSupplyModels[i]) return static_cast<std::uint32_t>(i + 1);
  }
  return 1;
}

// The options only bind to fields. Their values exist after CLI parsing, and CompleteFlash
// converts them into the request.
void DeclareFlashOptions(CLI::App& sub, FlashCommand& command, bool loop_option) {
  StationRequest& request = command.request;
  sub.add_option("--platform", request.platform, "platform section of the definition file (see 'platforms')")
      ->type_name("NAME")
      ->required();
  sub.add_option("--image", request.image,
                 "firmware file: Intel HEX (.hex, .ihex), raw binary (.bin, or any name with --base), else "
                 "S-records")
      ->type_name("FILE")
      ->required();
  sub.add_option("--base", command.base_text,
                 "address of a raw binary image's first byte (0x... or decimal); the image is then read as raw bytes "
                 "(a file of S-records or Intel HEX is refused unless --format binary)")
      ->type_name("ADDR");
  sub.add_option("--format", command.format_text,
                 "the image's format, checked against its name; binary with --base sends even a text file's "
                 "bytes as they are")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(ImageFormatWords()));
  sub.add_option("--ports", command.ports_text,
                 Format("up to %u ports, one per slot: COM5-COM12, COM5,COM7, 5-8 or device paths (/dev/ttyUSB0, "
                        "/dev/serial/by-id/...); each device once",
                        static_cast<unsigned>(command.max_ports)))
      ->type_name("PORTS")
      ->required();
  sub.add_option("--model", request.model,
                 "model name for the model table (see 'models'; case-sensitive; default: the platform name)")
      ->type_name("NAME");
  sub.add_option("--baud", command.baud, "download rate after the hand-over (default 115200)")
      ->type_name("RATE")
      ->check(BaudRateValidator());
  CLI::Option* verify = sub.add_flag("--verify", request.options.verify, "verify the handset's flash instead of programming it");
  CLI::Option* different = sub.add_flag("--different-only", request.options.different_only,
                                        "write only the sectors whose contents differ");
  CLI::Option* erase = sub.add_flag("--erase-unused", request.options.erase_unused,
                                    "also erase the flash the image does not cover (user data is lost)");
  CLI::Option* no_readback =
      sub.add_flag("--no-verify-after", command.no_verify_after,
                   "skip the read-back after programming (the handset's flash is then not compared with the image)");
  // CLI11 refuses these combinations at parse time, so --verify never reaches the station together
  // with a write-mode flag.
  verify->excludes(different)->excludes(erase)->excludes(no_readback);
  sub.add_flag("--service-mode", request.service_mode, "the model table's service-mode reserved regions");
  CLI::Option* power = sub.add_flag("--power-control", request.workers.power_control,
                                    "power-cycle request and NVM reset after each success");
  sub.add_option("--power-settle-ms", command.power_settle_ms,
                 "wait after the power cycle before the NVM reset (default 15000)")
      ->type_name("MS")
      ->needs(power);
  sub.add_option("--nvm-finish-ms", command.nvm_finish_ms,
                 "wait after the handset confirmed the NVM reset (default 20000)")
      ->type_name("MS")
      ->needs(power);
  // The dependencies chain: --supply needs --power-control, and --supply-model needs --supply.
  CLI::Option* supply = sub.add_option("--supply", command.supply_text,
                                       "bench power supply that the power cycle switches (COMn through ports.map, or a "
                                       "device path); without it the request is answered at once")
                            ->type_name("PORT")
                            ->needs(power);
  sub.add_option("--supply-model", command.supply_model, "the supply's model (default HP3632); the commands are the same")
      ->type_name("MODEL")
      ->check(CLI::IsMember(SupplyModelNames()))
      ->needs(supply);
  CLI::Option* no_log = sub.add_flag("--no-log", command.no_log, "no port log files");
  sub.add_option("--log-dir", request.log_dir, "where the port logs go (default: the program directory)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory)
      ->excludes(no_log);
  sub.add_flag("--allow-missing-end-record", request.allow_missing_end_record,
               "accept an image without its end record (S7/S8/S9, Intel HEX 01) (for tools that write none)");
  // Subcommands without a loop omit the option, and command.loop keeps whatever value it had.
  if (loop_option) {
    sub.add_flag("--loop", command.loop, "after each job wait for the next handset on the port, until Ctrl-C");
  }
  sub.add_flag("--plain", command.plain, "plain progress lines even on a terminal");
  DeclareRecordsOptions(sub, command.records);
  DeclareMetricsOptions(sub, command.metrics);
  DeclareRecipeOptions(sub, command.recipe);
}

int CompleteFlash(FlashCommand& command) {
  std::vector<PortSpec> ports;
  // The checks that need no files come first; the port map and records checks below need
  // request.program_dir, which is set further down.
  if (const std::string why = ParsePorts(command.ports_text, ports); !why.empty()) {
    return BadInvocation(command.name, "bad --ports '" + command.ports_text + "': " + why);
  }
  // For example, with max_ports 4, "5-9" names five ports and is refused before any port is
  // opened.
  if (ports.size() > command.max_ports) {
    const std::string reason = command.max_ports_reason.empty()
                                   ? Format("the station has %u slots", static_cast<unsigned>(command.max_ports))
                                   : command.max_ports_reason;
    return BadInvocation(command.name, Format("--ports names %u ports; %s, one port each",
                                              static_cast<unsigned>(ports.size()), reason.c_str()));
  }
  if (command.common->json && command.plain) return BadInvocation(command.name, "--plain excludes --json");
  if (const std::string why = CheckMetricsOptions(command.metrics); !why.empty()) {
    return BadInvocation(command.name, why);
  }
  if (!command.supply_text.empty()) {
    if (const std::string why = ParseOnePort(command.supply_text, command.supply); !why.empty()) {
      return BadInvocation(command.name, "bad --supply '" + command.supply_text + "': " + why);
    }
  }
  StationRequest& request = command.request;
  FirmwareFileOptions image_options;
  if (const std::string why =
          CompleteImageOptions(request.image, command.base_text, command.format_text, image_options);
      !why.empty()) {
    return BadInvocation(command.name, why);
  }
  request.base = image_options.base;
  // Names from the command line reach labels, pages and records: valid
  // UTF-8 from here on, as the definition file's section names are.
  request.platform = ValidUtf8(request.platform);
  request.model = ValidUtf8(request.model);
  // Resolved before the records, port map and supply checks below, which all read it.
  request.program_dir = ResolveProgramDir(command.common->program_dir);
  request.options.log_enabled = !command.no_log;
  request.options.verify_after = !command.no_verify_after;
  request.workers.baud = command.baud;
  request.workers.power_settle = std::chrono::milliseconds(command.power_settle_ms);
  command.nvm_finish = std::chrono::milliseconds(command.nvm_finish_ms);
  // workers.ports and port_names are filled in the same order, which HandsetPortClash,
  // ReportPortCauses and the summary rely on.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // A port named by its path has no COM number: its path names it.
    request.workers.ports.push_back({ports[i].com_number, ports[i].device});
    // The device keeps its bytes (it is opened by them); the name shown is a text.
    command.port_names.push_back(ValidUtf8(ports[i].name));
  }
  if (const std::string why = RecordsOptionsProblem(command.records,
                                                    ResolveRecordsOptions(command.records, request.program_dir));
      !why.empty()) {
    return BadInvocation(command.name, why);
  }
  // A line of the map that the reader would skip leaves its COM number on
  // the platform default: a handset on the wrong port, or none.
  if (const std::string why = PortMap::Problem(request.program_dir); !why.empty()) {
    return RefuseConfigFile(command, why);
  }
  // Runs last because HandsetPortClash reads the handset ports and names filled above.
  if (!command.supply_text.empty()) {
    if (const std::string why = HandsetPortClash(command, command.supply); !why.empty()) {
      return BadInvocation(command.name, "bad --supply '" + command.supply_text + "': " + why);
    }
  }
  return 0;
}

OutputMode ChooseOutputMode(const FlashCommand& command) {
  if (command.common->json) return OutputMode::kJson;
  // JSON takes precedence; live output needs a terminal on stdout and no --plain, so piped output
  // falls back to plain lines.
  return !command.plain && isatty(fileno(stdout)) ? OutputMode::kLive : OutputMode::kPlain;
}

int ReportRecordsFailure(const std::string& error, FlashConsole& console) {
  console.EmitError(ERR_FILEIO, "job records", error);
  std::fprintf(stderr, "torvane-cli: job records: %s\n", error.c_str());
  return static_cast<int>(ERR_FILEIO);
}

std::unique_ptr<RunningMonitor> StartCommandMetrics(const FlashCommand& command, Station& station,
                                                    FlashConsole& console, const StationRecords* records,
                                                    std::vector<MonitoredLine> lines, int* exit_code) {
  *exit_code = 0;
  const std::string& name = command.request.workers.station_name;
  MonitoredStation facts{name.empty() ? HostName() : name, command.request.platform,
                         ImageDataCrc(station.settings()), std::move(lines), {}};
  // The lambda keeps the raw pointer, so records must outlive the monitor.
  if (records != nullptr) facts.records_waiting = [records] { return records->waiting(); };
  if (records != nullptr) {
    facts.records_store = ResolveRecordsOptions(command.records, command.request.program_dir).store;
    facts.program_dir = command.request.program_dir;
  }
  std::string error;
  std::unique_ptr<RunningMonitor> monitor = StartMetrics(command.metrics, console, facts, &error);
  if (!error.empty()) {
    console.EmitError(ERR_BAD_PARAMS, "--metrics", error);
    std::fprintf(stderr, "torvane-cli %s: %s\n", command.name.c_str(), error.c_str());
    *exit_code = static_cast<int>(ERR_BAD_PARAMS);
  }
  return monitor;
}

int ReportLoadFailure(const LoadResult& result, const std::string& image, FlashConsole& console) {
  console.EmitError(result.code, result.operator_text, result.cause);
  char name[kResultCodeNameSize];
  ResultCodeName(result.code, name);
  switch (result.step) {
    case LoadStep::kImage: {
      // The cause is the image path, then the reader's reason.
      const std::string reason = result.cause.size() > image.size() ? result.cause.substr(image.size()) : "";
      std::fprintf(stderr, "torvane-cli: %s:%s(%s)%s\n", image.c_str(), result.operator_text.c_str(), name,
                   reason.c_str());
      break;
    }
    case LoadStep::kFlashLoader:
      std::fprintf(stderr, "torvane-cli: FLASH ERROR WRONG FILE FLASHLOADER (%s): %s\n", name, result.cause.c_str());
      break;
    case LoadStep::kConfig:
      std::fprintf(stderr, "torvane-cli: %s (%s)\n", result.cause.c_str(), name);
      break;
    default:
      // Operator texts carry display padding, which Trimmed strips for a single stderr line.
      std::fprintf(stderr, "torvane-cli: %s (%s): %s\n", Trimmed(result.operator_text).c_str(), name,
                   result.cause.c_str());
      break;
  }
  return static_cast<int>(result.code);
}

void ReportPortCauses(Station& station, const std::vector<std::string>& port_names) {
  // port_names must have at least station.size() entries, in worker order.
  for (std::size_t i = 0; i < station.size(); ++i) {
    const std::string& why = station.worker(i).link().open_error();
    if (!why.empty()) std::fprintf(stderr, "torvane-cli: %s: %s\n", port_names[i].c_str(), why.c_str());
  }
}

namespace {

// "COM97 ERR_COM_OPEN (open: /dev/ttyS96: No such file or directory)".
std::string FailureLine(const PortStatus& p) {
  std::string line = p.name + " " + ResultCodeSymbol(p.code);
  if (!p.cause.empty()) line += " (" + (p.fail_phase.empty() ? "" : p.fail_phase + ": ") + p.cause + ")";
  return line;
}

// A loop's port with failed jobs: how many, and the last one's code; its
// cause when that failure is the port's last result.
// "COM5: 2 failed, the last ERR_TIMEOUT (programming: no answer to TXDT in 20 s)".
std::string LoopFailureLine(const PortStatus& p) {
  // A port whose failed jobs are all port faults has no recorded failure code and is shown with
  // ERR_COM.
  const ResultCode last = p.failures > 0 ? p.last_failure : ERR_COM;
  std::string line = Format("%s: %u failed", p.name.c_str(), static_cast<unsigned>(FailedJobs(p)));
  if (p.port_faults > 0) line += Format(" (%u port fault%s)", static_cast<unsigned>(p.port_faults), p.port_faults == 1 ? "" : "s");
  line += ", the last " + ResultCodeSymbol(last);
  // The cause is added only when the port's final result is that same failure, so the cause of a
  // later result is not attached to an earlier failure.
  if (p.finished && !p.succeeded && !p.cancelled && p.code == last && !p.cause.empty()) {
    line += " (" + (p.fail_phase.empty() ? "" : p.fail_phase + ": ") + p.cause + ")";
  }
  return line;
}

}  // namespace

int PrintSummary(const std::vector<PortStatus>& status, OutputMode mode, bool loop, FlashConsole& console) {
  int exit_code = 0;
  nlohmann::json summary = nlohmann::json::array();
  const bool table = mode != OutputMode::kJson && !console.output_lost();
  // A terminal too narrow for every column loses the byte figures rather
  // than wrap a row through the middle of a number.
  const int columns = TerminalSizeOf(stdout).columns;
  // The fixed widths add up to 78, or 118 with --loop. An 80-column terminal therefore keeps the
  // figures without --loop and drops them with it. Zero columns, meaning no width known, keeps
  // them.
  const bool figures = columns == 0 || columns > 8 + 1 + 34 + 9 + 13 + 13 + (loop ? 40 : 0);
  if (table) {
    std::printf("\n%-8s %-34s %8s", "port", "result", "time");
    if (figures) std::printf(" %12s %12s", "bytes", "bytes/s");
    std::printf("%s\n", loop ? "   passes failures cancelled no-handset" : "");
  }
  // Without --loop one job per port; with it every job each port ran, so
  // that the totals are the sums of the rows.
  unsigned passed = 0, failed = 0, cancelled = 0, not_run = 0, not_read_back = 0, no_handset = 0, jobs = 0;
  std::vector<const PortStatus*> failures;
  for (const PortStatus& p : status) {
    // In loop mode the figures are the whole run's.
    const double seconds = std::chrono::duration<double>(p.end - (loop ? p.first_start : p.start)).count();
    const std::uint64_t bytes = loop ? p.total_bytes : p.bytes;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    // Only the first failing port sets the code. Without --loop, a port that did not succeed but
    // still holds SUCCESS (never run) gives ERR_UNKNOWN, so such a run cannot exit 0.
    if (exit_code == 0) {
      // A port that did not open failed its jobs with ERR_COM.
      if (loop && p.failures > 0) exit_code = static_cast<int>(p.last_failure);
      if (loop && p.failures == 0 && p.port_faults > 0) exit_code = static_cast<int>(ERR_COM);
      if (!loop && !p.succeeded) exit_code = static_cast<int>(p.code != SUCCESS ? p.code : ERR_UNKNOWN);
    }
    // A port that started but never finished counts as not run in the single-job case.
    const bool ran = p.started && p.finished;
    if (loop) {
      passed += p.passes;
      failed += FailedJobs(p);
      cancelled += p.cancelled_jobs;
      no_handset += p.unanswered;
      jobs += EndedJobs(p);
      // An unstarted port still adds its zero counters, and it is also counted as not run.
      if (!p.started) ++not_run;
      if (FailedJobs(p) > 0) failures.push_back(&p);
    } else if (!ran) {
      ++not_run;
    } else if (p.succeeded) {
      ++passed;
      if (p.passed_without_read_back()) ++not_read_back;
    } else if (p.cancelled) {
      ++cancelled;
    } else {
      ++failed;
      failures.push_back(&p);
    }
    if (mode == OutputMode::kJson) {
      // A port that never ran has no result: never a code that reads as success.
      nlohmann::json port{{"port", p.name},
                          {"code", ran ? nlohmann::json(p.code) : nlohmann::json(nullptr)},
                          {"name", ran ? ResultCodeSymbol(p.code) : std::string("NOT_RUN")},
                          {"text", p.result},
                          {"seconds", seconds},
                          {"bytes", bytes},
                          {"bytes_per_second", rate}};
      // Written only for ports that ran, so the key's absence means no job took place.
      if (ran) port["verify_after"] = !p.read_back_off;
      if (!p.cause.empty()) {
        port["phase"] = p.fail_phase;
        port["cause"] = p.cause;
      }
      if (loop) {
        port["passes"] = p.passes;
        port["failures"] = FailedJobs(p);
        port["port_faults"] = p.port_faults;
        port["no_handset"] = p.unanswered;
        port["cancelled"] = p.cancelled_jobs;
        port["jobs"] = EndedJobs(p);
        if (FailedJobs(p) > 0) port["last_failure"] = ResultCodeSymbol(p.failures > 0 ? p.last_failure : ERR_COM);
      }
      summary.push_back(port);
    } else if (table) {
      std::printf("%-8s %-34s %8.1f", p.name.c_str(), ran ? ShownResult(p).c_str() : "(not run)", seconds);
      if (figures) std::printf(" %12llu %12.0f", static_cast<unsigned long long>(bytes), rate);
      if (loop) std::printf(" %8u %8u %9u %10u", p.passes, FailedJobs(p), p.cancelled_jobs, p.unanswered);
      std::printf("\n");
    }
  }
  if (table) {
    // The failures again, with their causes, where no scrolling hides them,
    // and one line of totals last.
    if (!failures.empty()) std::printf("\nfailed:\n");
    // Each failing port gets one line, in status order.
    for (const PortStatus* p : failures) std::printf("  %s\n", (loop ? LoopFailureLine(*p) : FailureLine(*p)).c_str());
    std::string total = Format("%u port%s", static_cast<unsigned>(status.size()), status.size() == 1 ? "" : "s");
    if (loop) total += Format(", %u job%s", jobs, jobs == 1 ? "" : "s");
    total += Format(": %u passed", passed);
    if (not_read_back > 0) total += Format(" (%u %s)", not_read_back, kNotReadBackText);
    total += Format(", %u failed", failed);
    if (cancelled > 0) total += Format(", %u cancelled", cancelled);
    if (no_handset > 0) total += Format(", %u without a handset", no_handset);
    if (not_run > 0) total += Format(", %u not run", not_run);
    // The totals line ends with the first failure and a count of the rest, for example " and 2
    // more".
    if (!failures.empty()) {
      total += " \xE2\x80\x94 " + (loop ? LoopFailureLine(*failures.front()) : FailureLine(*failures.front()));
      if (failures.size() > 1) total += Format(" and %u more", static_cast<unsigned>(failures.size() - 1));
    }
    std::printf("\n%s\n", total.c_str());
  }
  // Called in every mode; outside JSON the summary array stays empty, and only the exit code
  // carries information.
  console.EmitSummary(summary, exit_code);
  return exit_code;
}

}  // namespace torvane::cli
