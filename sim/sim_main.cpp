// torvane-sim: starts simulated handsets (and, when asked, the station line
// with its jig controller and bench supply) on pseudo-terminals, publishes
// them as COM ports and runs until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/port_publisher.h"
#include "sim/sim_handset.h"
#include "sim/sim_options.h"
#include "sim/sim_station_line.h"

namespace {

using torvane::sim::HandsetConfig;
using torvane::sim::SimHandset;
using torvane::sim::SimRun;
using torvane::sim::SimStationLine;

// The exit code of a bad command line and of a port that cannot be set up.
constexpr int kFailed = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "torvane-sim: %s\n", message.c_str());
  return kFailed;
}

// The handsets and the station line while they run, and their ports (COM
// number and device, the station line's first). The station line switches
// every handset, so it stops before them.
struct Peers {
  std::vector<std::unique_ptr<SimHandset>> handsets;
  std::unique_ptr<SimStationLine> station_line;
  std::vector<std::pair<int, std::string>> ports;

  void Stop() {
    if (station_line) station_line->Stop();
    for (auto& h : handsets) h->Stop();
  }
};

// Starts every handset, then the station line; false with `error` set (the
// COM number first) at the first that does not start.
bool StartPeers(const SimRun& run, Peers* peers, std::string* error) {
  for (const HandsetConfig& config : run.handsets) {
    auto h = SimHandset::Start(config, error);
    if (!h) {
      *error = "COM" + std::to_string(config.com_number) + ": " + *error;
      return false;
    }
    peers->ports.emplace_back(config.com_number, h->SlavePath());
    peers->handsets.push_back(std::move(h));
  }
  if (run.station) {
    std::vector<SimHandset*> switched;
    for (auto& h : peers->handsets) switched.push_back(h.get());
    peers->station_line = SimStationLine::Start(*run.station, switched, error);
    if (!peers->station_line) {
      *error = "COM" + std::to_string(run.station->com_number) + ": " + *error;
      return false;
    }
    peers->ports.emplace(peers->ports.begin(), run.station->com_number, peers->station_line->SlavePath());
  }
  return true;
}

// The ports.map, the COM<n> links and the ready file, as the run asks.
bool Publish(const SimRun& run, const Peers& peers, torvane::sim::PortPublisher* publisher, std::string* error) {
  if (!run.program_dir.empty() && !publisher->WritePortMap(run.program_dir, peers.ports, run.replace_map, error)) {
    return false;
  }
  if (!run.com_dir.empty() && !publisher->MakeComLinks(run.com_dir, peers.ports, error)) return false;
  if (!run.ready_file.empty() &&
      !torvane::sim::PortPublisher::WriteWhole(run.ready_file, torvane::sim::PortPublisher::PortMapText(peers.ports),
                                               error)) {
    return false;
  }
  return true;
}

int RunSimulator(const SimRun& run) {
  if (!run.out_dir.empty()) {
    // Made now, so that a directory that cannot be made is said at the start,
    // not when the first dump is due.
    std::error_code ec;
    std::filesystem::create_directories(run.out_dir, ec);
    if (ec) return Fail("--out " + run.out_dir + ": " + ec.message());
  }

  // SIGINT and SIGTERM are taken by sigwait below; every handset thread
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Peers peers;
  torvane::sim::PortPublisher publisher;
  std::string error;
  if (!StartPeers(run, &peers, &error) || !Publish(run, peers, &publisher, &error)) return Fail(error);
  for (const auto& p : peers.ports) std::printf("COM%d=%s\n", p.first, p.second.c_str());
  std::printf("torvane-sim: ready, %zu handset(s)\n", peers.handsets.size());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  peers.Stop();
  publisher.Unpublish();
  if (!run.ready_file.empty()) std::remove(run.ready_file.c_str());
  std::printf("torvane-sim: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", "torvane-sim"};
  torvane::sim::SimOptions options;
  torvane::sim::DeclareSimOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help: shown on stdout
  } catch (const CLI::ParseError& e) {
    return Fail(std::string(e.what()) + " (see --help)");
  }
  SimRun run;
  std::string error;
  if (!torvane::sim::BuildSimRun(options, &run, &error)) return Fail(error);
  return RunSimulator(run);
}
