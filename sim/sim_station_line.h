#pragma once
// The far end of the station serial line: one pseudo-terminal (9600 baud,
// paced as a UART) shared by the jig controller and the bench power supply,
// run by a thread of its own. Received bytes are split into lines at CR or
// LF; zero bytes that lead a line are skipped (the supply's commands each end
// with one); lines beginning "OUTP" or "SOUR" go to the supply, all others to
// the jig. The supply's output switches the simulated handsets' power.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/pty_line.h"
#include "sim/pty_peer.h"
#include "sim/sim_handset.h"
#include "sim/sim_jig.h"
#include "sim/sim_supply.h"

namespace torvane::sim {

struct StationLineConfig {
  int com_number = 1;      // names the output files
  std::string output_dir;  // logs written at Stop (with trailing '/'); empty: none
  bool pacing = true;      // bytes move at 9600 baud, as on a real line
  // Positions 1..8 that hold a handset; unset: the first N, N being the
  // number of handsets the line switches.
  std::optional<std::vector<int>> jig_positions;
  std::int64_t seat_delay_ms = 1500;
  bool jig_cr_only = false;
  bool jig_silent = false;
};

// One byte as it came in, `t_ms` after the line started.
struct ReceivedByte {
  std::int64_t t_ms;
  std::uint8_t byte;
};

// One line the jig took and what it answered (empty: nothing).
struct JigExchange {
  std::int64_t t_ms;  // when the line's end came
  std::string line;
  std::string answer;
};

// One line the supply took.
struct SupplyCommand {
  std::int64_t t_ms;  // when the line's end came
  std::string line;
  bool understood;    // a command the supply knows
};

class SimStationLine {
 public:
  // Lines longer than this are dropped whole (they stay in the byte record).
  static constexpr std::size_t kMaxLine = 256;
  // Bounds of the records; what comes after a record is full is not kept.
  static constexpr std::size_t kMaxRecordedBytes = 1u << 20;
  static constexpr std::size_t kMaxLogLines = 100000;

  // Creates the pty and starts the thread. `handsets` are switched by the
  // supply's output and must outlive Stop(). Null with `error` set when the
  // configuration or the pty is unusable.
  static std::unique_ptr<SimStationLine> Start(const StationLineConfig& config,
                                               std::vector<SimHandset*> handsets, std::string* error);
  ~SimStationLine();
  SimStationLine(const SimStationLine&) = delete;
  SimStationLine& operator=(const SimStationLine&) = delete;

  // Stops the thread and writes the logs; safe to call twice.
  void Stop();

  const std::string& SlavePath() const { return line_.SlavePath(); }
  int ComNumber() const { return config_.com_number; }

  // Snapshots for checks, safe while the line runs. A byte is in the record
  // once it has been acted on: a line end only after its line went to the jig
  // or the supply (and the supply switched the handsets); the jig's answer may
  // still be on its way.
  std::vector<ReceivedByte> ReceivedBytes() const;
  std::vector<JigExchange> JigLog() const;
  std::vector<SupplyCommand> SupplyLog() const;
  JigReports Reports(int position) const;
  SupplyState Supply() const;
  bool SupplyOutputOn() const { return Supply().output_on; }
  // Waits until `count` bytes are in the record; false after `timeout_ms`.
  bool WaitForBytes(std::size_t count, int timeout_ms) const;

  // Writes COM<n>.jig.jsonl, COM<n>.supply.jsonl and COM<n>.bytes.txt into
  // the output directory.
  bool WriteLogs(std::string* error) const;

 private:
  SimStationLine(const StationLineConfig& config, const JigConfig& jig, std::vector<SimHandset*> handsets);
  void Run();
  // Takes one byte: line assembly, hand-over of a finished line, record.
  void TakeByte(std::uint8_t byte);
  // Gives a finished line to its owner; returns the jig's answer.
  std::string Dispatch(const std::string& line, std::int64_t t_ms);

  StationLineConfig config_;
  PtyLine line_;
  PtyPeer peer_{line_};
  const std::vector<SimHandset*> handsets_;

  mutable std::mutex mutex_;
  mutable std::condition_variable received_changed_;
  SimJig jig_;
  SimSupply supply_;
  std::vector<ReceivedByte> received_;
  std::vector<JigExchange> jig_log_;
  std::vector<SupplyCommand> supply_log_;

  // The line being assembled (line thread only).
  std::string pending_;
  bool overlong_ = false;
};

}  // namespace torvane::sim
