#pragma once
// The bench supply behind the NVM phase's power requests (--supply). Every
// waiting worker sends one request; they are counted against the waiting
// count as they are shown, and only the last one acts: the supply's command
// runs on the station-line thread, so the cycle's wait holds up neither the
// output nor the workers. A supply whose port does not open leaves the
// power-done flag alone: the workers keep waiting until the operator stops
// the run. That is why the port is opened once before any job starts
// (OpenSupplyLine): a supply that is not there is found at the start, not by
// every handset waiting at the end of its download.

#include <cstdint>
#include <string>

#include "platform/operator_prompt.h"
#include "station/bench_supply.h"

namespace torvane {
class StationLineThread;
class StationSerialLine;
class WorkerSharedState;
}  // namespace torvane

namespace torvane::cli {

class FlashConsole;

// Opens the supply's line (9600 baud, 8N1) before any job starts. 0 when it
// opened (it stays open); otherwise ERR_COM, after saying so with the port as
// `name` gives it, the model and the reason: on stderr, and as the JSON
// "error" event.
int OpenSupplyLine(StationSerialLine& line, const std::string& name, const std::string& model,
                   FlashConsole& console);

class SupplyRequests : private OperatorPrompt {
 public:
  // `name`: the supply's port as the operator gave it; `model`: a
  // "PWR Model:" name. Everything given outlives this object.
  SupplyRequests(StationLineThread& thread, StationSerialLine& line, WorkerSharedState& shared,
                 FlashConsole& console, std::string name, const std::string& model);

  // A worker's request as the console shows it (on its output thread):
  // counted; the acting one is queued for the station-line thread.
  void OnPowerRequest(std::uint32_t command, std::uint32_t delay_ms);

  // Counts the supply's failed opens and commands (see BenchSupply).
  void SetHealth(LineHealth* health) { supply_.SetHealth(health); }

 private:
  void Run(std::uint32_t command, std::uint32_t delay_ms);
  // The supply's " Fail in Open the Port! ".
  void ShowMessage(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;

  StationLineThread& thread_;
  StationSerialLine& line_;
  WorkerSharedState& shared_;
  FlashConsole& console_;
  const std::string name_;
  const std::string model_;
  BenchSupply supply_;
  std::uint32_t counter_ = 0;  // the output thread's
};

}  // namespace torvane::cli
