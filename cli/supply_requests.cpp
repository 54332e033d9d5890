/*
 * Turns workers' power requests into bench-supply commands run on the station-line thread, and
 * reports each one to the console as a text line and a JSON event. OnPowerRequest, on the
 * console's output thread, counts each request against the workers waiting now and posts only the
 * one CountPowerRequest lets through. Run then drives the BenchSupply, which was given this object
 * as its operator prompt, so the supply's messages come back through ShowMessage and its questions
 * through AskOkCancel. OpenSupplyLine is called once before jobs start, so a supply that is not
 * there is reported at the outset.
 */
#include "cli/supply_requests.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/flash_console.h"
#include "station/station_line_thread.h"
#include "job/worker_shared_state.h"
#include "platform/text.h"
#include "station/station_serial_line.h"

namespace torvane::cli {

namespace {

// What a request puts on the line once the port is open, in the order the
// supply gets it.
std::vector<SupplyCommand> RequestCommands(std::uint32_t command) {
  // Maps the request code to the commands sent, in order. Command 5 sends off and then on, and any
  // unknown code gives an empty list, which Run announces as "nothing sent".
  switch (command) {
    case 1: return {SupplyCommand::kOutputOn};
    case 2: return {SupplyCommand::kOutputOff};
    case 3: return {SupplyCommand::kCurrent};
    case 4: return {SupplyCommand::kVoltage};
    case 5: return {SupplyCommand::kOutputOff, SupplyCommand::kOutputOn};
    default: return {};
  }
}

}  // namespace

int OpenSupplyLine(StationSerialLine& line, const std::string& name, const std::string& model,
                   FlashConsole& console) {
  if (line.Open()) return 0;
  // A device that opened but refused the line settings leaves no open error.
  const std::string reason = line.open_error().empty() ? "cannot be set to 9600 baud" : line.open_error();
  console.EmitError(ERR_COM, BenchSupply::kOpenFailure, "supply " + name + ": " + reason);
  std::fprintf(stderr, "torvane-cli: %s: supply %s:%s(%s)\n", name.c_str(), model.c_str(), BenchSupply::kOpenFailure,
               reason.c_str());
  return static_cast<int>(ERR_COM);
}

SupplyRequests::SupplyRequests(StationLineThread& thread, StationSerialLine& line, WorkerSharedState& shared,
                               FlashConsole& console, std::string name, const std::string& model)
    : thread_(thread),
      line_(line),
      shared_(shared),
      console_(console),
      name_(std::move(name)),
      model_(model),
      supply_(line, PlainStationSleep, *this) {}

void SupplyRequests::OnPowerRequest(std::uint32_t command, std::uint32_t delay_ms) {
  // CountPowerRequest updates counter_ against the current waiting count and returns true only for
  // the acting request; earlier requests are counted but not queued.
  if (!CountPowerRequest(counter_, shared_.waiting_count())) return;
  // The lambda captures this, so this object must stay alive until the station-line thread has run
  // or dropped the request.
  thread_.Post([this, command, delay_ms] { Run(command, delay_ms); });
}

void SupplyRequests::Run(std::uint32_t command, std::uint32_t delay_ms) {
  // PowerRequest does the line work and any delay on this thread; when it returns false, nothing
  // is announced here.
  if (!supply_.PowerRequest(command, std::chrono::milliseconds(delay_ms), shared_)) return;
  nlohmann::json sent = nlohmann::json::array();
  std::string text;
  for (SupplyCommand c : RequestCommands(command)) {
    // The line terminator is stripped so that the JSON array and the text show only the command
    // word.
    const std::string word(WithoutLineEnd(SupplyCommandText(c)));
    sent.push_back(word);
    // The separator carries the delay only for command 5: with delay 300 the text reads "<off>,
    // 300 ms, <on>". Other commands are joined with ", ".
    if (!text.empty()) text += command == 5 ? Format(", %u ms, ", static_cast<unsigned>(delay_ms)) : ", ";
    text += word;
  }
  const nlohmann::json event{{"event", "supply"}, {"port", name_},       {"model", model_},
                             {"command", command}, {"delay_ms", delay_ms}, {"sent", sent}};
  console_.Announce(name_ + ": supply " + model_ + ": " + (text.empty() ? "nothing sent" : text), event);
}

void SupplyRequests::ShowMessage(std::string_view text) {
  const std::string cause = line_.open_error();
  nlohmann::json event{{"event", "supply_error"}, {"port", name_}, {"model", model_}, {"text", text}};
  // The cause is added only when the line holds an open error, so a message after a successful
  // open has no "cause" field.
  if (!cause.empty()) event["cause"] = cause;
  std::string line = name_ + ": supply " + model_ + ":" + std::string(text);
  if (!cause.empty()) line += "(" + cause + ")";
  console_.Announce(line, event);
}

// Every question the supply asks is answered with Cancel, and no prompt is shown.
bool SupplyRequests::AskOkCancel(std::string_view) { return false; }

}  // namespace torvane::cli
