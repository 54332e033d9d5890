#pragma once
// The bench power supply on the station serial line: SCPI text commands, each
// followed by one zero byte; the supply's answers are never read. With
// "Power Control" the station switches the handsets' supply off and on: once
// when the operator has toggled every slot in use (the power-on sequence),
// and once when every waiting worker has asked for the cycle before its NVM
// reset (the power request).

#include <chrono>
#include <cstdint>
#include <string_view>

#include "station/line_health.h"
#include "station/station_serial_line.h"
#include "station/station_sleep.h"

namespace torvane {

class OperatorPrompt;
class WorkerSharedState;

enum class SupplyCommand { kOutputOn, kOutputOff, kVoltage, kCurrent };

// The command's text, line end included (without the zero byte).
std::string_view SupplyCommandText(SupplyCommand command);

// The "PWR Model:" entries. Every model takes the same commands.
inline constexpr const char* kSupplyModels[] = {"HP3632", "HP66311", "HP6632", "IPS-18B10"};

class BenchSupply {
 public:
  static constexpr std::chrono::milliseconds kOffWait{1000};
  static constexpr std::chrono::milliseconds kSettingsWait{2000};
  static constexpr std::chrono::milliseconds kOnWait{10000};
  static constexpr const char* kOpenFailure = " Fail in Open the Port! ";

  // `prompt` shows " Fail in Open the Port! "; `model` is the "PWR Model:"
  // number (index + 1), kept and shown, never sent.
  BenchSupply(StationSerialLine& line, StationSleep sleep, OperatorPrompt& prompt)
      : line_(line), sleep_(std::move(sleep)), prompt_(prompt) {}

  void SetModel(std::uint32_t model) { model_ = model; }
  std::uint32_t model() const { return model_; }
  // Told of every open of the line that failed and every command that did
  // not go out (the supply never answers, so it hears of no reply); null
  // (the default) keeps no count. Outlives the supply.
  void SetHealth(LineHealth* health) { health_ = health; }

  // Sends the command's text and one zero byte in one write.
  bool Send(SupplyCommand command);

  // Opens the line (the prompt shows the failure), then: off, 1000 ms,
  // voltage, current, 2000 ms, on, 10000 ms. False when the line did not
  // open or a wait was cut short.
  bool PowerOnSequence();

  // A power request the console has decided to act on (the last of the
  // waiting workers'): opens the line (on failure the prompt shows it and the
  // workers keep waiting), then by `command`: 1 on, 2 off, 3 current, 4
  // voltage, 5 off, `delay`, on and the power-done flag set in `shared`;
  // any other sends nothing. True when the line opened.
  bool PowerRequest(std::uint32_t command, std::chrono::milliseconds delay, WorkerSharedState& shared);

 private:
  bool OpenLine();

  StationSerialLine& line_;
  StationSleep sleep_;
  OperatorPrompt& prompt_;
  std::uint32_t model_ = 1;
  LineHealth* health_ = nullptr;
};

// The console's count of power requests against the waiting workers: true
// when this request is the one to act on (the count then starts again).
bool CountPowerRequest(std::uint32_t& counter, std::uint32_t waiting_count);

}  // namespace torvane
