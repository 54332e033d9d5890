#pragma once
// The bench power supply's end of the station line: SCPI command lines that
// it takes and never answers. No threads here: the station line feeds it one
// received line at a time.

#include <string>

namespace torvane::sim {

struct SupplyState {
  bool output_on = true;  // the handsets are powered from the start
  double volts = 0;       // 0 until a "SOUR:VOLT" came
  double amps = 0;        // 0 until a "SOUR:CURR" came
};

class SimSupply {
 public:
  enum class Effect { kIgnored, kSetting, kOutputOff, kOutputOn };

  // Takes one line without its line end; says what it did.
  Effect HandleLine(const std::string& line);
  const SupplyState& State() const { return state_; }

 private:
  SupplyState state_;
};

}  // namespace torvane::sim
