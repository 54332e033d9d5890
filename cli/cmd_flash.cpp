// torvane-cli flash: the headless station. One worker per port, all at once.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_args.h"
#include "cli/flash_command.h"
#include "cli/flash_console.h"
#include "cli/metrics_option.h"
#include "cli/operator_stop.h"
#include "station/station_line_thread.h"
#include "cli/stop_signal.h"
#include "cli/streak_alarm.h"
#include "cli/supply_requests.h"
#include "job/station_loader.h"
#include "job/worker_shared_state.h"
#include "platform/text.h"
#include "service/handset_service.h"
#include "station/line_health.h"
#include "station/station_serial_line.h"

namespace torvane::cli {

namespace {

// Between two jobs of a port in loop mode: the operator takes the handset
// off and the next one on; the next job's ping waits for it anyway.
constexpr std::chrono::milliseconds kLoopPause{1000};

// One job on every port at once, or with `loop` job after job on every port
// until Ctrl-C (see OperatorStop). `after_workers` runs once every worker has
// shut down, while the console still shows. Returns once the console has
// shown everything.
void RunJobs(Station& station, FlashConsole& console, bool loop, StreakAlarm& alarm,
             const std::function<void()>& after_workers) {
  console.Start();
  {
    OperatorStop stop(station);
    for (std::size_t i = 0; i < station.size(); ++i) {
      console.MarkStarted(i);
      station.worker(i).Start();
    }
    if (!loop) {
      station.WaitForJobsFinished(1, std::chrono::hours(24));
      console.WaitShown();
      for (std::size_t i = 0; i < station.size(); ++i) CheckFailureStreak(alarm, console, i);
    } else {
      std::vector<std::thread> ports;
      for (std::size_t i = 0; i < station.size(); ++i) {
        ports.emplace_back([&, i] {
          CTorvaneThread& worker = station.worker(i);
          for (std::uint32_t jobs = 1;; ++jobs) {
            worker.WaitForJobsFinished(jobs, std::chrono::hours(24 * 365));
            // The result is counted before the next job's start is queued.
            console.WaitShown();
            CheckFailureStreak(alarm, console, i);
            // A port between two jobs is not started again after the stop.
            if (stop.WaitFor(kLoopPause)) return;
            console.MarkStarted(i);
            worker.Start();
          }
        });
      }
      for (std::thread& port : ports) port.join();
    }
  }
  station.Shutdown();
  if (after_workers) after_workers();
  console.Stop();
}

int RunFlash(FlashCommand& command) {
  if (const int bad = CompleteFlash(command); bad != 0) return bad;

  IgnoreBrokenPipe();

  TraceSwitch trace(command.common->trace);
  const OutputMode mode = ChooseOutputMode(command);
  // The console and the NVM reset outlive the workers that report to them.
  FlashConsole console(mode, command.request.options.verify, stdout);
  console.SetVerifyAfter(command.request.options.verify_after);
  ServiceNvmReset nvm_reset;
  nvm_reset.SetFinishWait(command.nvm_finish);
  command.request.workers.console = &console;
  command.request.workers.nvm_reset = &nvm_reset;
  std::string records_error;
  const auto records =
      AttachStationRecords(command.records, command.request.program_dir, command.request.workers, &records_error);

  StationLoad load = LoadStation(command.request);
  for (const std::string& warning : load.result.warnings) std::fprintf(stderr, "torvane-cli: %s\n", warning.c_str());
  if (!load.result.ok()) return ReportLoadFailure(load.result, command.request.image, console);
  // A station that cannot load says so first; one that loads but could not
  // keep its records does not start.
  if (!records_error.empty()) return ReportRecordsFailure(records_error, console);
  Station& station = *load.station;
  // Nothing starts from an image or settings the recipe did not release.
  command.recipe.records_store = ResolveRecordsOptions(command.records, command.request.program_dir).store;
  if (const int refused = EnforceRecipe(command.name, command.recipe, command.request, station, console, nullptr);
      refused != 0) {
    return refused;
  }

  // With --supply the power cycle switches a real supply, from a thread of
  // its own; otherwise the request is answered at once.
  std::unique_ptr<StationLineThread> line_thread;
  StationSerialLine supply_line;
  LineHealth supply_health;
  std::unique_ptr<SupplyRequests> supply;
  if (command.request.workers.power_control) {
    if (!command.supply_text.empty()) {
      PointStationLine(supply_line, command.supply, command.request.program_dir);
      const int refused = OpenSupplyLine(supply_line, command.supply.name, command.supply_model, console);
      if (refused != 0) return refused;
      line_thread = std::make_unique<StationLineThread>();
      supply = std::make_unique<SupplyRequests>(*line_thread, supply_line, station.shared(), console,
                                                command.supply.name, command.supply_model);
      supply->SetHealth(&supply_health);
      console.HandlePowerRequests([&supply](std::uint32_t c, std::uint32_t d) { supply->OnPowerRequest(c, d); });
    } else {
      console.HandlePowerRequests([&station](std::uint32_t, std::uint32_t) { station.shared().SetPowerDone(); });
    }
  }
  console.SetLoop(command.loop);
  for (std::size_t i = 0; i < station.size(); ++i) {
    console.AddPort(command.port_names[i], station.worker(i).com_number(), &station.worker(i).bytes_sent());
  }
  int refused = 0;
  std::vector<MonitoredLine> lines;
  if (supply) lines.push_back({"supply", &supply_health});
  const auto monitor = StartCommandMetrics(command, station, console, records.get(), std::move(lines), &refused);
  if (refused != 0) return refused;
  StreakAlarm alarm(command.metrics.streak_alarm);
  RunJobs(station, console, command.loop, alarm, [&] {
    if (line_thread) line_thread->Finish();
  });
  ReportPortCauses(station, command.port_names);
  const int exit_code = PrintSummary(console.Snapshot(), mode, command.loop, console);
  LingerMetrics(command.metrics, monitor.get(), console);
  return exit_code;
}

}  // namespace

CommandRun AddFlashCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand(
      "flash", Format("download an image into up to %u handsets at once", static_cast<unsigned>(kSlotCount)));
  AddCommonOptions(*sub, common);
  auto command = std::make_shared<FlashCommand>();
  command->name = "flash";
  command->common = &common;
  DeclareFlashOptions(*sub, *command, true);
  sub->footer("Exit code: 0 when every port succeeded, else the result code of the first failed port (3 when "
              "stopped by Ctrl-C), 2 when the --supply port does not open, 31 for a bad command line or a --metrics address it cannot listen on.");
  return [command] { return RunFlash(*command); };
}

}  // namespace torvane::cli
