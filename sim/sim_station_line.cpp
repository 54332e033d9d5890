/*
 * Serves the station line on a pty. A reader thread takes bytes one at a time, builds lines ended
 * by CR or LF, and passes each to the bench supply (lines beginning OUTP or SOUR) or to the jig,
 * writing back the jig's reply. A supply output switch powers every handset given to Start on or
 * off. Bytes, jig exchanges and supply commands are recorded under mutex_ up to fixed caps, for
 * the accessors, WaitForBytes and the log files that Stop writes.
 */
#include "sim/sim_station_line.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <utility>

namespace torvane::sim {
namespace {

constexpr std::uint32_t kStationBaud = 9600;

bool IsSupplyLine(const std::string& line) {
  // A line shorter than four characters is compared whole and fails, so "OUT" goes to the jig,
  // which answers nothing.
  return line.compare(0, 4, "OUTP") == 0 || line.compare(0, 4, "SOUR") == 0;
}

}  // namespace

SimStationLine::SimStationLine(const StationLineConfig& config, const JigConfig& jig,
                               std::vector<SimHandset*> handsets)
    : config_(config), handsets_(std::move(handsets)), jig_(jig) {}

std::unique_ptr<SimStationLine> SimStationLine::Start(const StationLineConfig& config,
                                                      std::vector<SimHandset*> handsets,
                                                      std::string* error) {
  JigConfig jig;
  jig.seat_delay_ms = config.seat_delay_ms;
  jig.cr_only = config.jig_cr_only;
  jig.silent = config.jig_silent;
  if (config.jig_positions) {
    for (int p : *config.jig_positions) {
      // A position outside 1..8 fails the start instead of being skipped, as SimJig's constructor
      // would skip it.
      if (p < 1 || p > SimJig::kPositions) {
        *error = "jig positions are 1..8";
        return nullptr;
      }
    }
    jig.positions = *config.jig_positions;
  } else {
    // By default there is one position per handset, capped at eight: 3 handsets give 1,2,3, and 12
    // give 1..8.
    for (int p = 1; p <= SimJig::kPositions && static_cast<std::size_t>(p) <= handsets.size(); ++p) {
      jig.positions.push_back(p);
    }
  }
  if (config.seat_delay_ms < 0) {
    *error = "the seat delay must not be negative";
    return nullptr;
  }
  std::unique_ptr<SimStationLine> s(new SimStationLine(config, jig, std::move(handsets)));
  // The pty is opened before the reader starts; the thread holds a raw pointer, so the object must
  // be stopped before it is destroyed, which the destructor does.
  if (!s->peer_.Open(kStationBaud, config.pacing, error)) return nullptr;
  s->peer_.Start([p = s.get()] { p->Run(); });
  return s;
}

SimStationLine::~SimStationLine() { Stop(); }

void SimStationLine::Stop() {
  if (!peer_.Stop()) return;
  std::string error;
  // Stop returns nothing, so a log that cannot be written is only reported on stderr.
  if (!config_.output_dir.empty() && !WriteLogs(&error)) {
    std::fprintf(stderr, "torvane-sim: %s\n", error.c_str());
  }
}

void SimStationLine::Run() {
  for (;;) {
    std::uint8_t b = 0;
    const LineStatus s = line_.ReadByte(&b, -1);
    if (s == LineStatus::kOk) {
      TakeByte(b);
      continue;
    }
    // The line keeps its own slave open, so only a stop ends the reads; a
    // failing pty leaves nothing to do but wait for it.
    if (s != LineStatus::kStopped) line_.WaitForStop();
    return;
  }
}

void SimStationLine::TakeByte(std::uint8_t byte) {
  const std::int64_t t_ms = peer_.ElapsedMs();
  std::string answer;
  if (byte == '\r' || byte == '\n') {
    // A CR LF pair dispatches at the CR; the LF then meets an empty buffer and does nothing. An
    // overlong line is discarded whole, tail included.
    if (!pending_.empty() && !overlong_) answer = Dispatch(pending_, t_ms);
    pending_.clear();
    overlong_ = false;
  } else if (byte == 0 && pending_.empty()) {
    // The zero byte after each supply command, or line noise before a line.
  } else if (pending_.size() < kMaxLine) {
    pending_.push_back(static_cast<char>(byte));
  } else {
    overlong_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every byte is recorded, line ends and zero bytes included, until the cap; bytes after that
    // are not.
    if (received_.size() < kMaxRecordedBytes) received_.push_back({t_ms, byte});
  }
  received_changed_.notify_all();
  if (!answer.empty()) line_.Write(answer);
}

std::string SimStationLine::Dispatch(const std::string& line, std::int64_t t_ms) {
  if (!IsSupplyLine(line)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // jig_ is used under mutex_ because Reports reads it from other threads; every jig line is
    // logged, even with an empty answer.
    std::string answer = jig_.HandleLine(line, t_ms);
    if (jig_log_.size() < kMaxLogLines) jig_log_.push_back({t_ms, line, answer});
    return answer;
  }
  SimSupply::Effect effect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    effect = supply_.HandleLine(line);
    if (supply_log_.size() < kMaxLogLines) {
      supply_log_.push_back({t_ms, line, effect != SimSupply::Effect::kIgnored});
    }
  }
  if (effect == SimSupply::Effect::kOutputOff || effect == SimSupply::Effect::kOutputOn) {
    // SetPower runs after the lock is released, and every handset gets the same state; supply
    // lines never get an answer.
    for (SimHandset* h : handsets_) h->SetPower(effect == SimSupply::Effect::kOutputOn);
  }
  return {};
}

std::vector<ReceivedByte> SimStationLine::ReceivedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<JigExchange> SimStationLine::JigLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jig_log_;
}

std::vector<SupplyCommand> SimStationLine::SupplyLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return supply_log_;
}

JigReports SimStationLine::Reports(int position) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jig_.Reports(position);
}

SupplyState SimStationLine::Supply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return supply_.State();
}

bool SimStationLine::WaitForBytes(std::size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count includes line ends and zero bytes; false means the timeout passed first.
  return received_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return received_.size() >= count; });
}

bool SimStationLine::WriteLogs(std::string* error) const {
  const std::string stem = config_.output_dir + "COM" + std::to_string(config_.com_number);
  std::lock_guard<std::mutex> lock(mutex_);
  std::ofstream jig(stem + ".jig.jsonl", std::ios::trunc);
  for (const JigExchange& e : jig_log_) {
    jig << nlohmann::json{{"t_ms", e.t_ms}, {"line", e.line}, {"answer", e.answer}}.dump() << '\n';
  }
  std::ofstream supply(stem + ".supply.jsonl", std::ios::trunc);
  for (const SupplyCommand& c : supply_log_) {
    supply << nlohmann::json{{"t_ms", c.t_ms}, {"line", c.line}, {"result", c.understood ? "ok" : "ignored"}}
                  .dump()
           << '\n';
  }
  // One text line per millisecond that brought bytes: the time, then the
  // bytes in hex.
  std::ofstream bytes(stem + ".bytes.txt", std::ios::trunc);
  for (std::size_t i = 0; i < received_.size(); ++i) {
    char hex[24];
    // Bytes at 100, 100 and 103 ms give the lines "100 xx xx" and "103 xx".
    if (i == 0 || received_[i].t_ms != received_[i - 1].t_ms) {
      if (i != 0) bytes << '\n';
      std::snprintf(hex, sizeof hex, "%lld", static_cast<long long>(received_[i].t_ms));
      bytes << hex;
    }
    std::snprintf(hex, sizeof hex, " %02x", received_[i].byte);
    bytes << hex;
  }
  if (!received_.empty()) bytes << '\n';
  // Stream state is checked once at the end, so all three files are attempted and one message
  // covers a failure to open or write any of them.
  if (!jig || !supply || !bytes) {
    *error = "cannot write " + stem + ".jig.jsonl / .supply.jsonl / .bytes.txt";
    return false;
  }
  return true;
}

}  // namespace torvane::sim
