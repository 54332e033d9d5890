#pragma once
// torvane-sim's command line: the options as scripts and tests give them,
// and the run they make of it (every handset's configuration, the station
// line's, where the ports are published).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/fault_plan.h"
#include "sim/handset_config.h"
#include "sim/sim_station_line.h"

namespace torvane::sim {

constexpr std::uint32_t kMaxSimHandsets = 32;

// A --fault for one handset, or for all.
struct PortFault {
  int com = 0;  // 0: every handset
  FaultSpec spec;
};

// What the command line says, option by option.
struct SimOptions {
  std::uint32_t count = 1;
  std::uint32_t first_com = 5;
  std::string program_dir;  // ports.map goes there; the chip types too, unless types_dir
  bool replace_map = false;
  std::string com_dir;
  std::string ready_file;
  std::string out_dir;
  std::string types_dir;
  // The handset options, the same for every handset; COM number, faults and
  // directories are the run's to fill in.
  HandsetConfig handset;
  std::vector<PortFault> faults;
  bool with_station = false;
  StationLineConfig station;  // --station-line, the --jig options, --no-pacing
};

// Declares the options on `app`, filling `options` as the parse goes. A
// repeated option takes its last value, --chip and --fault add up; every
// value given is checked, the earlier ones of a repeated option too. What
// the options say together is BuildSimRun's to check.
void DeclareSimOptions(CLI::App& app, SimOptions& options);

// Everything torvane-sim starts and publishes.
struct SimRun {
  std::vector<HandsetConfig> handsets;        // COM numbers first_com, first_com + 1, ...
  std::optional<StationLineConfig> station;   // with --station-line
  std::string program_dir;                    // empty: no ports.map
  bool replace_map = false;
  std::string com_dir;                        // empty: no COM<n> links
  std::string ready_file;                     // empty: none
  std::string out_dir;                        // made at the start; empty: no output files
};

// Turns the parsed options into the run. False with `error` set when the
// options contradict each other.
bool BuildSimRun(const SimOptions& options, SimRun* run, std::string* error);

}  // namespace torvane::sim
