/*
 * Maps one received line to a change of the simulated supply's state. The two exact OUTP:STAT
 * lines switch the output, and a SOUR:VOLT or SOUR:CURR line with one non-negative number stores
 * that number. Any other line is kIgnored and leaves the state untouched.
 */
#include "sim/sim_supply.h"

#include <charconv>

namespace torvane::sim {
namespace {

// The value after a "SOUR:xxxx " setting; false when the rest is not one number.
bool SettingValue(const std::string& line, const std::string& prefix, double* value) {
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return false;
  const char* first = line.data() + prefix.size();
  const char* last = line.data() + line.size();
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  // Because of end != last, trailing text is rejected, so "SOUR:VOLT 4.0 V" gives false and the
  // stored volts stay as they were.
  if (ec != std::errc() || end != last || v < 0) return false;
  *value = v;
  return true;
}

}  // namespace

SimSupply::Effect SimSupply::HandleLine(const std::string& line) {
  if (line == "OUTP:STAT ON") {
    state_.output_on = true;
    return Effect::kOutputOn;
  }
  if (line == "OUTP:STAT OFF") {
    state_.output_on = false;
    return Effect::kOutputOff;
  }
  if (SettingValue(line, "SOUR:VOLT ", &state_.volts) || SettingValue(line, "SOUR:CURR ", &state_.amps)) {
    return Effect::kSetting;
  }
  return Effect::kIgnored;
}

}  // namespace torvane::sim
