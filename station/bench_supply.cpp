/*
 * Sends fixed SCPI commands to the bench supply over the station serial line, each as its text
 * plus one zero byte in a single write, and runs the two power sequences built from them. Failed
 * opens and failed writes go to health_ when one is set. A false from sleep_ cuts a sequence
 * short.
 */
#include "station/bench_supply.h"

#include <string>

#include "job/worker_shared_state.h"
#include "platform/operator_prompt.h"

namespace torvane {

std::string_view SupplyCommandText(SupplyCommand command) {
  switch (command) {
    case SupplyCommand::kOutputOn: return "OUTP:STAT ON\r\n";
    case SupplyCommand::kOutputOff: return "OUTP:STAT OFF\r\n";
    case SupplyCommand::kVoltage: return "SOUR:VOLT 4.0\r\n";
    case SupplyCommand::kCurrent: return "SOUR:CURR 3.0\r\n";
  }
  return {};
}

bool BenchSupply::Send(SupplyCommand command) {
  std::string bytes(SupplyCommandText(command));
  bytes.push_back('\0');
  const bool sent = line_.WriteBytes(bytes);
  if (!sent && health_ != nullptr) health_->Failed();
  return sent;
}

bool BenchSupply::OpenLine() {
  if (line_.Open()) return true;
  if (health_ != nullptr) health_->Failed();
  prompt_.ShowMessage(kOpenFailure);
  return false;
}

bool BenchSupply::PowerOnSequence() {
  if (!OpenLine()) return false;
  // Send's result is not checked here; only health_ hears of a command that did not go out.
  Send(SupplyCommand::kOutputOff);
  if (!sleep_(kOffWait)) return false;
  Send(SupplyCommand::kVoltage);
  Send(SupplyCommand::kCurrent);
  if (!sleep_(kSettingsWait)) return false;
  Send(SupplyCommand::kOutputOn);
  return sleep_(kOnWait);
}

bool BenchSupply::PowerRequest(std::uint32_t command, std::chrono::milliseconds delay, WorkerSharedState& shared) {
  if (!OpenLine()) return false;
  switch (command) {
    case 1: Send(SupplyCommand::kOutputOn); break;
    case 2: Send(SupplyCommand::kOutputOff); break;
    case 3: Send(SupplyCommand::kCurrent); break;
    case 4: Send(SupplyCommand::kVoltage); break;
    case 5:
      Send(SupplyCommand::kOutputOff);
      // A wait that is cut short still returns true, because the line did open, but it leaves the
      // output off and the power-done flag unset.
      if (!sleep_(delay)) return true;
      Send(SupplyCommand::kOutputOn);
      shared.SetPowerDone();
      break;
    default: break;
  }
  return true;
}

// With waiting_count 3 the calls return false, false, true, and the counter is back at 0 for the
// next round.
bool CountPowerRequest(std::uint32_t& counter, std::uint32_t waiting_count) {
  ++counter;
  if (counter != waiting_count) return false;
  counter = 0;
  return true;
}

}  // namespace torvane
