// torvane-cli flash: the headless station. One worker per port, all at once.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "cli/flash_console.h"
#include "cli/stop_signal.h"
#include "image/platform_def.h"
#include "job/station_loader.h"
#include "platform/program_dir.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "service/handset_service.h"

namespace torvane::cli {

namespace {

struct PortSpec {
  std::string name;
  std::uint32_t com_number = 0;
  std::string device;  // set when given as a device path
};

// "COM5-COM12", "COM5,COM7", "5-8", or device paths, comma separated.
bool ParsePorts(const std::string& text, std::vector<PortSpec>& ports) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) return false;
    if (item.find('/') != std::string::npos || item.find('\\') != std::string::npos) {
      ports.push_back({item, 0, item});
      continue;
    }
    auto number = [](std::string s) -> std::uint32_t {
      if (s.size() > 3 && (s.compare(0, 3, "COM") == 0 || s.compare(0, 3, "com") == 0)) s = s.substr(3);
      if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
      return ParseDecimal(s);
    };
    const std::size_t dash = item.find('-');
    const std::uint32_t first = number(item.substr(0, dash));
    const std::uint32_t last = dash == std::string::npos ? first : number(item.substr(dash + 1));
    if (first == 0 || last < first || last > 255) return false;
    for (std::uint32_t c = first; c <= last; ++c) ports.push_back({Format("COM%u", c), c, {}});
  }
  return !ports.empty();
}

void Usage() {
  std::fprintf(stderr,
               "usage: torvane-cli flash --platform NAME --image FILE --ports PORTS [options]\n"
               "  --ports COM5-COM12 | COM5,COM7 | /dev/ttyUSB0,...   up to 8 ports\n"
               "  --model NAME          model name for the model table (default: the platform name)\n"
               "  --baud N              download rate after the hand-over (default 115200)\n"
               "  --verify              verify instead of programming\n"
               "  --different-only      write only sectors whose contents differ\n"
               "  --erase-unused        also erase flash the image does not cover\n"
               "  --service-mode        the model table's service-mode reserved regions\n"
               "  --power-control       power-cycle request and NVM reset after each success\n"
               "  --power-settle-ms N   wait after the power cycle before the NVM reset (default 15000)\n"
               "  --nvm-finish-ms N     wait after the handset confirmed the NVM reset (default 20000)\n"
               "  --no-log              no port log files\n"
               "  --log-dir DIR         where the port logs go (default: the program directory)\n"
               "  --allow-missing-end-record  accept an image without an S7/S8/S9 end record\n"
               "  --plain               plain progress lines even on a terminal\n"
               "  --json                one JSON event per line\n");
}

// What the command line asks for.
struct FlashCommand {
  CommonOptions common;
  StationRequest request;
  std::vector<std::string> port_names;  // per slot, as the operator named them
  bool plain = false;
  bool no_log = false;
  // After each job the port waits for the next handset, until Ctrl-C.
  bool loop = false;
  std::chrono::milliseconds nvm_finish = kNvmFinishWait;
};

bool ParseMilliseconds(const std::string& text, std::chrono::milliseconds& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::chrono::milliseconds(ParseDecimal(text));
  return true;
}

// Takes the value options and flags of the flash command; false for an
// unknown option or a bad value.
bool TakeOption(Args& args, const std::string& arg, FlashCommand& command, std::vector<PortSpec>& ports) {
  StationRequest& request = command.request;
  const std::pair<const char*, bool*> flags[] = {
      {"--verify", &request.options.verify},
      {"--different-only", &request.options.different_only},
      {"--erase-unused", &request.options.erase_unused},
      {"--no-log", &command.no_log},
      {"--plain", &command.plain},
      {"--service-mode", &request.service_mode},
      {"--power-control", &request.workers.power_control},
      {"--allow-missing-end-record", &request.allow_missing_end_record},
      {"--loop", &command.loop},
  };
  for (const auto& [name, flag] : flags) {
    if (arg != name) continue;
    *flag = true;
    return true;
  }
  std::string value;
  if (arg == "--platform") return args.TakeValue(arg, request.platform);
  if (arg == "--model") return args.TakeValue(arg, request.model);
  if (arg == "--image") return args.TakeValue(arg, request.image);
  if (arg == "--log-dir") return args.TakeValue(arg, request.log_dir);
  if (arg == "--ports") return args.TakeValue(arg, value) && ParsePorts(value, ports);
  if (arg == "--baud") {
    return args.TakeValue(arg, value) && (request.workers.baud = ParseDecimal(value)) > 0 &&
           IsSupportedBaudRate(request.workers.baud);
  }
  if (arg == "--power-settle-ms") {
    return args.TakeValue(arg, value) && ParseMilliseconds(value, request.workers.power_settle);
  }
  if (arg == "--nvm-finish-ms") return args.TakeValue(arg, value) && ParseMilliseconds(value, command.nvm_finish);
  return false;
}

// False with the exit code when the invocation is bad (after saying why).
bool ParseFlash(Args& args, FlashCommand& command, int& exit_code) {
  std::vector<PortSpec> ports;
  exit_code = static_cast<int>(ERR_BAD_PARAMS);
  while (!args.Done()) {
    bool error = false;
    if (args.TakeCommon(command.common, error)) {
      if (error) return false;
      continue;
    }
    const std::string arg = args.Take();
    if (!TakeOption(args, arg, command, ports)) {
      std::fprintf(stderr, "torvane-cli flash: bad option '%s'\n", arg.c_str());
      Usage();
      return false;
    }
  }
  StationRequest& request = command.request;
  if (request.platform.empty() || request.image.empty() || ports.empty() || ports.size() > kSlotCount) {
    Usage();
    return false;
  }
  request.program_dir = ResolveProgramDir(command.common.program_dir);
  request.options.log_enabled = !command.no_log;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Ports named by path get COM numbers of their own for messages and logs.
    const std::uint32_t com = ports[i].device.empty() ? ports[i].com_number : static_cast<std::uint32_t>(200 + i);
    request.workers.ports.push_back({com, ports[i].device});
    command.port_names.push_back(ports[i].name);
  }
  return true;
}

int ReportLoadFailure(const LoadResult& result, const std::string& image, FlashConsole& console) {
  console.EmitError(result.code, result.operator_text, result.step == LoadStep::kImage ? image : result.cause);
  if (result.step == LoadStep::kImage) {
    char name[kResultCodeNameSize];
    std::fprintf(stderr, "torvane-cli: %s:%s(%s)\n", image.c_str(), result.operator_text.c_str(),
                 ResultCodeName(result.code, name));
  } else {
    std::fprintf(stderr, "torvane-cli: %s\n", result.operator_text.c_str());
  }
  return static_cast<int>(result.code);
}

// Between two jobs of a port in loop mode: the operator takes the handset
// off and the next one on; the next job's ping waits for it anyway.
constexpr std::chrono::milliseconds kLoopPause{1000};

// One job on every port at once, or with `loop` job after job on every port
// until Ctrl-C. Ctrl-C stops every port; the jobs then end as cancelled once
// their waits end (a handset that stopped answering holds its job up to the
// command's time-out). A second Ctrl-C ends the program at once: every log
// line is already in its file, and the system closes the ports. Returns once
// every worker has shut down and the console has shown everything they
// reported.
void RunJobs(Station& station, FlashConsole& console, bool loop) {
  console.Start();
  {
    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stopping = false;
    std::atomic<int> interrupts{0};
    StopSignalWatcher watcher([&] {
      if (interrupts.fetch_add(1) == 0) {
        {
          // A port between two jobs is not started again after this.
          std::lock_guard<std::mutex> lock(stop_mutex);
          stopping = true;
        }
        stop_changed.notify_all();
        station.RequestStopAll();
        std::fprintf(stderr, "torvane-cli: stopping; press Ctrl-C again to end at once\n");
        return;
      }
      std::fprintf(stderr, "torvane-cli: ended at once by a second interrupt\n");
      std::fflush(nullptr);
      std::_Exit(static_cast<int>(ERR_ABORT));
    });
    for (std::size_t i = 0; i < station.size(); ++i) {
      console.MarkStarted(i);
      station.worker(i).Start();
    }
    if (!loop) {
      station.WaitForJobsFinished(1, std::chrono::hours(24));
    } else {
      std::vector<std::thread> ports;
      for (std::size_t i = 0; i < station.size(); ++i) {
        ports.emplace_back([&, i] {
          CTorvaneThread& worker = station.worker(i);
          for (std::uint32_t jobs = 1;; ++jobs) {
            worker.WaitForJobsFinished(jobs, std::chrono::hours(24 * 365));
            // The result is counted before the next job's start is queued.
            console.WaitShown();
            std::unique_lock<std::mutex> lock(stop_mutex);
            if (stop_changed.wait_for(lock, kLoopPause, [&] { return stopping; })) return;
            console.MarkStarted(i);
            worker.Start();
          }
        });
      }
      for (std::thread& port : ports) port.join();
    }
  }
  station.Shutdown();
  console.Stop();
}

// The result table (or the JSON summary event). The exit code is the first
// failed port's code; in loop mode the code of the last failure of the first
// port that had any, 0 when every counted job passed.
int PrintSummary(const std::vector<PortStatus>& status, OutputMode mode, bool loop, FlashConsole& console) {
  int exit_code = 0;
  nlohmann::json summary = nlohmann::json::array();
  const bool table = mode != OutputMode::kJson && !console.output_lost();
  if (table) {
    std::printf("\n%-8s %-34s %8s %12s %12s%s\n", "port", "result", "time", "bytes", "bytes/s",
                loop ? "   passes failures" : "");
  }
  for (const PortStatus& p : status) {
    // In loop mode the figures are the whole run's.
    const double seconds = std::chrono::duration<double>(p.end - (loop ? p.first_start : p.start)).count();
    const std::uint64_t bytes = loop ? p.total_bytes : p.bytes;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    if (exit_code == 0) {
      if (loop && p.failures > 0) exit_code = static_cast<int>(p.last_failure);
      if (!loop && !p.succeeded) exit_code = static_cast<int>(p.code != SUCCESS ? p.code : ERR_UNKNOWN);
    }
    if (mode == OutputMode::kJson) {
      nlohmann::json port{{"port", p.name}, {"code", p.code}, {"name", ResultCodeSymbol(p.code)},
                          {"text", p.result}, {"seconds", seconds}, {"bytes", bytes},
                          {"bytes_per_second", rate}};
      if (loop) {
        port["passes"] = p.passes;
        port["failures"] = p.failures;
      }
      summary.push_back(port);
    } else if (table) {
      std::printf("%-8s %-34s %8.1f %12llu %12.0f", p.name.c_str(), p.result.c_str(), seconds,
                  static_cast<unsigned long long>(bytes), rate);
      if (loop) std::printf(" %8u %8u", p.passes, p.failures);
      std::printf("\n");
    }
  }
  console.EmitSummary(summary, exit_code);
  return exit_code;
}

}  // namespace

int RunFlash(Args& args) {
  FlashCommand command;
  int exit_code = 0;
  if (!ParseFlash(args, command, exit_code)) {
    if (command.common.json) {
      FlashConsole(OutputMode::kJson, false, stdout).EmitError(static_cast<ResultCode>(exit_code), "bad invocation", "");
    }
    return exit_code;
  }
  IgnoreBrokenPipe();

  TraceSwitch trace(command.common.trace);
  const OutputMode mode = command.common.json ? OutputMode::kJson
                          : (!command.plain && isatty(fileno(stdout))) ? OutputMode::kLive
                                                                        : OutputMode::kPlain;
  // The console and the NVM reset outlive the workers that report to them.
  FlashConsole console(mode, command.request.options.verify, stdout);
  ServiceNvmReset nvm_reset;
  nvm_reset.SetFinishWait(command.nvm_finish);
  command.request.workers.console = &console;
  command.request.workers.nvm_reset = &nvm_reset;

  StationLoad load = LoadStation(command.request);
  for (const std::string& warning : load.result.warnings) std::fprintf(stderr, "torvane-cli: %s\n", warning.c_str());
  if (!load.result.ok()) return ReportLoadFailure(load.result, command.request.image, console);
  Station& station = *load.station;
  if (command.request.workers.power_control) console.AnswerPowerRequests(&station.shared());
  console.SetLoop(command.loop);
  for (std::size_t i = 0; i < station.size(); ++i) {
    console.AddPort(command.port_names[i], station.worker(i).com_number(), &station.worker(i).bytes_sent());
  }
  RunJobs(station, console, command.loop);
  return PrintSummary(console.Snapshot(), mode, command.loop, console);
}

}  // namespace torvane::cli
