// torvane-cli station: "Auto. Mode" without a window. The jig controller
// seats the handsets and says which position to start; the station reports
// every finished job back to it, until Ctrl-C.
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
#include "station/bench_supply.h"
#include "station/jig_link.h"
#include "station/line_health.h"
#include "station/station_serial_line.h"

namespace torvane::cli {

namespace {

// The console's timer period in "Auto. Mode": one position polled per tick.
constexpr std::chrono::milliseconds kPollPeriod{1000};

struct StationCommand {
  FlashCommand flash;
  std::string jig_text;
  PortSpec jig;
  bool buzzer_off = false;
  std::uint32_t jig_silence_s = static_cast<std::uint32_t>(JigSilenceWatch::kReportAfter.count());
};

std::string Clock2(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return Format("%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The jig side of a running station. The jig line, the poll view and the
// jobs' start counts belong to the station-line thread; a job's end comes
// from a watcher thread of its own, which hands the report to that thread.
class JigStation {
 public:
  JigStation(Station& station, FlashConsole& console, StationLineThread& thread, StationSerialLine& line,
             const std::vector<std::string>& port_names, const OperatorStop& stop, StreakAlarm& alarm)
      : station_(station),
        console_(console),
        alarm_(alarm),
        thread_(thread),
        jig_(line, PlainStationSleep),
        port_names_(port_names),
        stop_(stop) {
    jig_.SetSilenceHandler(
        [this](JigSilenceWatch::Change change, std::chrono::milliseconds silence) { ReportSilence(change, silence); });
  }

  // Every watcher has returned.
  ~JigStation() { JoinWatchers(); }

  void SetSilenceLimit(std::chrono::milliseconds limit) { jig_.SetSilenceLimit(limit); }
  void SetHealth(LineHealth* health) { jig_.SetHealth(health); }

  void BuzzerOff() {
    const bool acknowledged = jig_.BuzzerOff();
    console_.Announce(std::string("jig: BUZOFF") + (acknowledged ? ", BUZOFFOK" : ", no BUZOFFOK"),
                      {{"event", "jig"}, {"word", "BUZOFF"}, {"acknowledged", acknowledged}});
  }

  // One tick of the console's timer.
  void PollTick() {
    JigSlotView view;
    for (std::size_t i = 0; i < station_.size() && i < view.in_use.size(); ++i) {
      view.in_use[i] = true;
      view.running[i] = running_[i];
    }
    // The start is decided here, on the thread that owns the slots, before
    // the jig hears "OK": a position that runs, or a station that is
    // stopping, gets no "OK" and is asked about again on a later poll.
    const JigPollResult poll = jig_.PollStep(view, [this](int k) -> JigLink::StartDecision {
      if (static_cast<std::size_t>(k) > station_.size()) return {false, "no port"};
      if (running_[k - 1]) return {false, "its job runs"};
      if (stop_.stopping()) return {false, "the station is stopping"};
      if (!StartJob(static_cast<std::size_t>(k - 1))) return {false, "its worker is still busy"};
      return {true, {}};
    });
    // The jig's bytes as they came for JSON; shown escaped: a NUL would cut
    // the message, and raw bytes do not belong on the operator's terminal.
    const std::string reply(WithoutLineEnd(poll.reply));
    const std::string shown = PrintableLine(poll.reply);
    if (poll.no_position) {
      console_.Announce("jig sent \"" + shown + "\" without a position: not acknowledged, nothing starts",
                        {{"event", "jig_problem"}, {"problem", "no_position"}, {"text", reply}});
      return;
    }
    if (poll.asked < 0) return;
    const int k = poll.asked;
    const bool known = k >= 1 && static_cast<std::size_t>(k) <= station_.size();
    const bool started = poll.start_slot != 0;
    Announce(known ? "jig: " + shown + (started ? ": " + port_names_[k - 1] + " starts"
                                                : ": not taken (" + poll.refusal + "), no OK")
                   : "",
             "ST", k, known, {{"text", reply}, {"taken", started}});
    if (started) Announce("", "OK", k, known, {});
    // A position without a port gets no "OK": nothing would ever report its
    // end. The operator learns what the jig asked for.
    if (!known) {
      console_.Announce(Format("jig asked for position %d: no port, not acknowledged", k),
                        {{"event", "jig_problem"}, {"problem", "no_port"}, {"position", k}, {"text", reply}});
    }
  }

  // Once no tick runs any more (the watchers are the line thread's).
  void JoinWatchers() {
    for (std::thread& w : watchers_) {
      if (w.joinable()) w.join();
    }
  }

 private:
  bool StartJob(std::size_t slot) {
    // The last job's watcher has handed over its report already.
    if (watchers_[slot].joinable()) watchers_[slot].join();
    console_.MarkStarted(slot);
    const std::uint32_t job = station_.worker(slot).Start();
    if (job == 0) return false;
    running_[slot] = true;
    watchers_[slot] = std::thread([this, slot, job] { WatchJob(slot, job); });
    return true;
  }

  void WatchJob(std::size_t slot, std::uint32_t job) {
    station_.worker(slot).WaitForJobsFinished(job, std::chrono::hours(24 * 365));
    // The job's last report is in the slot model before it goes to the jig.
    console_.WaitShown();
    CheckFailureStreak(alarm_, console_, slot);
    const SlotStatus status = console_.SlotStatusOf(slot);
    thread_.Post([this, slot, status] { ReportJobEnd(slot, status); });
  }

  void ReportJobEnd(std::size_t slot, const SlotStatus& port) {
    const int position = static_cast<int>(slot) + 1;
    const std::string name = station_.worker(slot).port_name();
    std::string last_line;
    const bool acknowledged = jig_.ReportJobEnd(position, port.succeeded, &last_line);
    running_[slot] = false;
    const char* word = port.succeeded ? "PS" : "FL";
    // A failure says where and why, as the summary does.
    const std::string why =
        port.cause.empty() ? "" : " — " + (port.fail_phase.empty() ? "" : port.fail_phase + ": ") + port.cause;
    const std::string line =
        Format("%s: %s %s (position %d: %s%02d, %s)%s", name.c_str(), Trimmed(port.result).c_str(),
               Clock2(port.end - port.start).c_str(), position, word, position,
               acknowledged ? Format("TE%02d", position).c_str() : "no TE", why.c_str());
    Announce(line, word, position, true, {{"acknowledged", acknowledged}});
    if (acknowledged) {
      Announce("", "TE", position, true, {});
      return;
    }
    // The report is not sent again, so the jig may never have heard of this
    // end: the operator is told, with what the jig said instead.
    const std::string heard(WithoutLineEnd(last_line));
    const std::string text =
        Format("jig did not acknowledge %s%02d: no TE%02d (%s)", word, position, position,
               heard.empty() ? "no answer" : ("last line \"" + PrintableLine(last_line) + "\"").c_str());
    nlohmann::json event{{"event", "jig_problem"}, {"problem", "no_te"},  {"word", word},
                         {"position", position},   {"port", name}, {"text", heard}};
    console_.Announce(text, event);
  }

  void ReportSilence(JigSilenceWatch::Change change, std::chrono::milliseconds silence) {
    const double seconds = std::chrono::duration<double>(silence).count();
    if (change == JigSilenceWatch::Change::kSilent) {
      console_.Announce(Format("jig has not answered for %.0f s", seconds),
                        {{"event", "jig_silent"}, {"seconds", seconds}});
    } else {
      console_.Announce(Format("jig answers again after %.0f s of silence", seconds),
                        {{"event", "jig_back"}, {"seconds", seconds}});
    }
  }

  // A `jig` event for a word on the line of position `position`, which is a
  // slot of the station when `known`.
  void Announce(const std::string& text, const char* word, int position, bool known, nlohmann::json event) {
    event["event"] = "jig";
    event["word"] = word;
    event["position"] = position;
    if (known) event["port"] = port_names_[static_cast<std::size_t>(position - 1)];
    console_.Announce(text, event);
  }

  Station& station_;
  FlashConsole& console_;
  StreakAlarm& alarm_;
  StationLineThread& thread_;
  JigLink jig_;
  const std::vector<std::string>& port_names_;
  const OperatorStop& stop_;
  std::array<bool, kJigPositions> running_{};
  std::array<std::thread, kJigPositions> watchers_;
};

int RunStation(StationCommand& command) {
  FlashCommand& flash = command.flash;
  if (const int bad = CompleteFlash(flash); bad != 0) return bad;
  if (const std::string why = ParseOnePort(command.jig_text, command.jig); !why.empty()) {
    return BadInvocation(flash.name, "bad --jig '" + command.jig_text + "': " + why);
  }
  if (const std::string why = HandsetPortClash(flash, command.jig); !why.empty()) {
    return BadInvocation(flash.name, "bad --jig '" + command.jig_text + "': " + why);
  }

  IgnoreBrokenPipe();

  TraceSwitch trace(flash.common->trace);
  const OutputMode mode = ChooseOutputMode(flash);
  FlashConsole console(mode, flash.request.options.verify, stdout);
  console.SetVerifyAfter(flash.request.options.verify_after);
  ServiceNvmReset nvm_reset;
  nvm_reset.SetFinishWait(flash.nvm_finish);
  flash.request.workers.console = &console;
  flash.request.workers.nvm_reset = &nvm_reset;
  std::string records_error;
  const auto records =
      AttachStationRecords(flash.records, flash.request.program_dir, flash.request.workers, &records_error);

  StationLoad load = LoadStation(flash.request);
  for (const std::string& warning : load.result.warnings) std::fprintf(stderr, "torvane-cli: %s\n", warning.c_str());
  if (!load.result.ok()) return ReportLoadFailure(load.result, flash.request.image, console);
  // A station that cannot load says so first; one that loads but could not
  // keep its records does not start.
  if (!records_error.empty()) return ReportRecordsFailure(records_error, console);
  Station& station = *load.station;
  // Nothing starts from an image or settings the recipe did not release.
  flash.recipe.records_store = ResolveRecordsOptions(flash.records, flash.request.program_dir).store;
  if (const int refused = EnforceRecipe(flash.name, flash.recipe, flash.request, station, console, nullptr);
      refused != 0) {
    return refused;
  }

  StationSerialLine jig_line;
  PointStationLine(jig_line, command.jig, flash.request.program_dir);
  if (!jig_line.Open()) {
    console.EmitError(ERR_COM, BenchSupply::kOpenFailure, jig_line.open_error());
    std::fprintf(stderr, "torvane-cli: %s:%s(%s)\n", command.jig.name.c_str(), BenchSupply::kOpenFailure,
                 jig_line.open_error().empty() ? "cannot be set to 9600 baud" : jig_line.open_error().c_str());
    return static_cast<int>(ERR_COM);
  }

  StationLineThread line_thread;
  // The supply on the jig's own line shares it, as the console's did.
  StationSerialLine supply_line;
  // Per peer, even on a shared line: the monitor tells who stopped answering.
  LineHealth jig_health, supply_health;
  std::unique_ptr<SupplyRequests> supply;
  if (flash.request.workers.power_control) {
    if (!flash.supply_text.empty()) {
      const bool shared_line = command.jig.device.empty() ? command.jig.com_number == flash.supply.com_number
                                                          : command.jig.device == flash.supply.device;
      if (!shared_line) {
        PointStationLine(supply_line, flash.supply, flash.request.program_dir);
        const int refused = OpenSupplyLine(supply_line, flash.supply.name, flash.supply_model, console);
        if (refused != 0) return refused;
      }
      supply = std::make_unique<SupplyRequests>(line_thread, shared_line ? jig_line : supply_line, station.shared(),
                                                console, flash.supply.name, flash.supply_model);
      supply->SetHealth(&supply_health);
      console.HandlePowerRequests([&supply](std::uint32_t c, std::uint32_t d) { supply->OnPowerRequest(c, d); });
    } else {
      console.HandlePowerRequests([&station](std::uint32_t, std::uint32_t) { station.shared().SetPowerDone(); });
    }
  }
  console.SetLoop(true);
  for (std::size_t i = 0; i < station.size(); ++i) {
    console.AddPort(flash.port_names[i], station.worker(i).com_number(), &station.worker(i).bytes_sent());
  }

  int refused = 0;
  std::vector<MonitoredLine> lines{{"jig", &jig_health}};
  if (supply) lines.push_back({"supply", &supply_health});
  const auto monitor = StartCommandMetrics(flash, station, console, records.get(), std::move(lines), &refused);
  if (refused != 0) return refused;
  StreakAlarm alarm(flash.metrics.streak_alarm);

  console.Start();
  {
    OperatorStop stop(station);
    JigStation jig(station, console, line_thread, jig_line, flash.port_names, stop, alarm);
    jig.SetSilenceLimit(std::chrono::seconds(command.jig_silence_s));
    jig.SetHealth(&jig_health);
    if (command.buzzer_off) line_thread.Post([&jig] { jig.BuzzerOff(); });
    line_thread.StartTicks(kPollPeriod, [&jig] { jig.PollTick(); });
    stop.Wait();
    line_thread.StopTicks();
    // A job the last tick started is stopped too.
    station.RequestStopAll();
    jig.JoinWatchers();
    // The cancelled jobs' reports go out before the line closes.
    line_thread.Finish();
  }
  station.Shutdown();
  console.Stop();
  ReportPortCauses(station, flash.port_names);
  const int exit_code = PrintSummary(console.Snapshot(), mode, true, console);
  LingerMetrics(flash.metrics, monitor.get(), console);
  return exit_code;
}

}  // namespace

CommandRun AddStationCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand(
      "station", "Auto. Mode without a window: a jig controller starts the ports and hears every result");
  AddCommonOptions(*sub, common);
  auto command = std::make_shared<StationCommand>();
  command->flash.name = "station";
  command->flash.common = &common;
  // One port per jig position: the jig starts and hears positions 01 to 08.
  command->flash.max_ports = kJigPositions;
  command->flash.max_ports_reason = Format("the jig has %u positions", static_cast<unsigned>(kJigPositions));
  sub->add_option("--jig", command->jig_text,
                  "the jig controller's line (COMn through ports.map, or a device path; 9600 baud)")
      ->type_name("PORT")
      ->required();
  sub->add_flag("--buzzer-off", command->buzzer_off, "silence the jig's buzzer (BUZOFF) once at the start");
  sub->add_option("--jig-silence", command->jig_silence_s,
                  "seconds the jig may say nothing before it is reported silent (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600));
  DeclareFlashOptions(*sub, command->flash, false);
  sub->footer("Runs until Ctrl-C. Exit code: 0 when no job failed (a ping without a handset is no failure; a port "
              "that does not open is), else the result code of the last failure of the first port that had one; 2 when the jig's line or the --supply port does not "
              "open; 31 for a bad command line or a --metrics address it cannot listen on.");
  return [command] { return RunStation(*command); };
}

}  // namespace torvane::cli
