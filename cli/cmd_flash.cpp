// torvane-cli flash: the headless station. One worker per port, all at once.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "cli/flash_console.h"
#include "image/platform_def.h"
#include "image/srecord_reader.h"
#include "job/download_job_step.h"
#include "loader/download_settings.h"
#include "job/model_table.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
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

volatile std::sig_atomic_t g_stop_requested = 0;
void OnSignal(int) { g_stop_requested = 1; }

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
               "  --plain               plain progress lines even on a terminal\n"
               "  --json                one JSON event per line\n");
}

}  // namespace

int RunFlash(Args& args) {
  CommonOptions common;
  std::string platform, model, image;
  std::vector<PortSpec> ports;
  std::uint32_t baud = 115200;
  bool verify = false, different_only = false, erase_unused = false, no_log = false, plain = false;
  bool service_mode = false, power_control = false;
  std::chrono::milliseconds power_settle = CTorvaneThread::kPowerSettleTime, nvm_finish = kNvmFinishWait;
  while (!args.Done()) {
    bool error = false;
    if (args.TakeCommon(common, error)) {
      if (error) return static_cast<int>(ERR_BAD_PARAMS);
      continue;
    }
    const std::string arg = args.Take();
    std::string value;
    auto need = [&](std::string& into) { return args.TakeValue(arg, into); };
    bool ok = true;
    if (arg == "--platform") {
      ok = need(platform);
    } else if (arg == "--model") {
      ok = need(model);
    } else if (arg == "--image") {
      ok = need(image);
    } else if (arg == "--ports") {
      ok = need(value) && ParsePorts(value, ports);
    } else if (arg == "--baud") {
      ok = need(value) && (baud = ParseDecimal(value)) > 0 && IsSupportedBaudRate(baud);
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--different-only") {
      different_only = true;
    } else if (arg == "--erase-unused") {
      erase_unused = true;
    } else if (arg == "--no-log") {
      no_log = true;
    } else if (arg == "--plain") {
      plain = true;
    } else if (arg == "--service-mode") {
      service_mode = true;
    } else if (arg == "--power-control") {
      power_control = true;
    } else if (arg == "--power-settle-ms") {
      ok = need(value) && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      if (ok) power_settle = std::chrono::milliseconds(ParseDecimal(value));
    } else if (arg == "--nvm-finish-ms") {
      ok = need(value) && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      if (ok) nvm_finish = std::chrono::milliseconds(ParseDecimal(value));
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "torvane-cli flash: bad option '%s'\n", arg.c_str());
      Usage();
      return static_cast<int>(ERR_BAD_PARAMS);
    }
  }
  if (platform.empty() || image.empty() || ports.empty() || ports.size() > kSlotCount) {
    Usage();
    return static_cast<int>(ERR_BAD_PARAMS);
  }

  TraceSwitch trace(common.trace);
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(ResolveProgramDir(common.program_dir));
  SelectModel(*settings, model.empty() ? platform : model, service_mode);
  settings->platform.platform_name = platform;
  settings->log_enabled = !no_log;
  settings->verify_mode = verify;
  settings->different_only = different_only;
  settings->erase_unused = erase_unused;

  auto fail = [](const char* text, ResultCode code) {
    std::fprintf(stderr, "torvane-cli: %s\n", text);
    return static_cast<int>(code);
  };
  if (!ReadPlatformDef(settings->platform_source(), settings->platform, settings->images())) return fail("FLASH ERROR BAD PLATFORM", ERR_BAD_PLATFORM);
  if (!AllocateImageBuffers(settings->images())) return fail("FLASH ERROR NOMEM", ERR_NOMEM);
  const PlatformDef& def = settings->platform;
  const bool setup_needed = !def.setup_loader_ignored && (def.memory_interface_type == 1 || !def.setup_loader_path.empty());
  if (setup_needed && ReadSRecordFile(settings->reserved.view(), settings->setup_loader_image, def.setup_loader_path, false) != SUCCESS) {
    return fail("FLASH ERROR WRONG FILE SETUPLOADER", ERR_WRONG_FILE_SL);
  }
  if (ReadSRecordFile(settings->reserved.view(), settings->flash_loader_image, def.flash_loader_path, false) != SUCCESS) {
    return fail("FLASH ERROR WRONG FILE FLASHLODER", ERR_WRONG_FILE_FL);
  }
  if (const ResultCode rc = ReadFirmwareImage(settings->reserved.view(), settings->firmware_image, image); rc != SUCCESS) {
    char name[kResultCodeNameSize];
    std::fprintf(stderr, "torvane-cli: %s:%s(%s)\n", image.c_str(), ResultOperatorText(rc, 0).c_str(),
                 ResultCodeName(rc, name));
    return static_cast<int>(rc);
  }
  std::uint64_t image_bytes = 0;
  for (std::uint32_t r = 0; r < settings->firmware_image.region_count; ++r) {
    image_bytes += RegionSize(settings->firmware_image.regions[r]);
  }

  const OutputMode mode =
      common.json ? OutputMode::kJson : (!plain && isatty(fileno(stdout)) ? OutputMode::kLive : OutputMode::kPlain);
  FlashConsole console(mode, verify, stdout);
  WorkerSharedState shared;
  if (power_control) console.AnswerPowerRequests(&shared);
  ServiceNvmReset nvm_reset;
  nvm_reset.SetFinishWait(nvm_finish);

  std::vector<std::unique_ptr<DownloadJobStep>> steps;
  std::vector<std::unique_ptr<CTorvaneThread>> workers;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    PortSpec& port = ports[i];
    // Ports named by path get COM numbers of their own for messages and logs.
    if (!port.device.empty()) port.com_number = static_cast<std::uint32_t>(200 + i);
    steps.push_back(std::make_unique<DownloadJobStep>());
    WorkerServices services;
    services.shared = &shared;
    services.settings = settings.get();
    services.job_step = steps.back().get();
    services.nvm_reset = &nvm_reset;
    auto worker = std::make_unique<CTorvaneThread>(services);
    worker->SetPort(port.com_number, static_cast<std::uint32_t>(i));
    worker->SetBaudRate(baud);
    worker->SetOptions(true, true);
    worker->SetConsoleWindow(&console);
    worker->SetPowerControl(power_control);
    worker->SetPowerSettleTime(power_settle);
    worker->SetOldJig(true);
    worker->SetOsFamily(2);
    if (!port.device.empty()) {
      const std::string device = port.device;
      worker->link().SetDeviceOpener([device](const std::string&) { return OpenSerialDevice(device); });
    }
    console.AddPort(port.name, port.com_number);
    worker->CreateThread();
    workers.push_back(std::move(worker));
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    console.MarkStarted(i);
    workers[i]->Start();
  }
  std::thread stopper([&] {
    // Ctrl-C stops every port; the jobs then end as cancelled.
    while (true) {
      bool all_done = true;
      for (auto& w : workers) all_done = all_done && w->jobs_finished() >= 1;
      if (all_done) return;
      if (g_stop_requested) {
        for (auto& w : workers) w->RequestStop();
        g_stop_requested = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  console.RunUntilFinished();
  for (auto& w : workers) w->WaitForJobsFinished(1, std::chrono::hours(24));
  stopper.join();
  for (auto& w : workers) w->Shutdown();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  const std::vector<PortStatus> status = console.Snapshot();
  int exit_code = 0;
  nlohmann::json summary = nlohmann::json::array();
  if (mode != OutputMode::kJson) {
    std::printf("\n%-8s %-34s %8s %12s %12s\n", "port", "result", "time", "bytes", "bytes/s");
  }
  for (const PortStatus& p : status) {
    const double seconds = std::chrono::duration<double>(p.end - p.start).count();
    const double rate = p.succeeded && seconds > 0 ? static_cast<double>(image_bytes) / seconds : 0.0;
    if (!p.succeeded && exit_code == 0) exit_code = static_cast<int>(p.code != SUCCESS ? p.code : ERR_UNKNOWN);
    if (mode == OutputMode::kJson) {
      char name[kResultCodeNameSize];
      summary.push_back({{"port", p.name}, {"code", p.code}, {"name", ResultCodeName(p.code, name)},
                         {"text", p.result}, {"seconds", seconds}, {"bytes", p.succeeded ? image_bytes : 0},
                         {"bytes_per_second", rate}});
    } else {
      std::printf("%-8s %-34s %8.1f %12llu %12.0f\n", p.name.c_str(), p.result.c_str(), seconds,
                  static_cast<unsigned long long>(p.succeeded ? image_bytes : 0), rate);
    }
  }
  if (mode == OutputMode::kJson) std::printf("%s\n", nlohmann::json{{"event", "summary"}, {"ports", summary}}.dump().c_str());
  return exit_code;
}

}  // namespace torvane::cli
