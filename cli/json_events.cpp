/*
 * Builds one JSON object per console event, each tagged with its kind under "event" and, for all
 * but the run-wide error, summary and power events, the port's name. Optional fields go in only
 * when they carry something: a retry's reason, a failure's cause, a loop's counts, the port behind
 * a power request. The caller builds an event here, then StampJsonEvent adds its wall time and
 * elapsed seconds, then JsonEventLine turns it into one newline-ended text line.
 */
#include "cli/json_events.h"

#include "platform/text.h"

namespace torvane::cli::json_events {

nlohmann::json Phase(const std::string& port, JobPhase phase) {
  return {{"event", "phase"}, {"port", port}, {"phase", JobPhaseName(phase)}};
}

nlohmann::json Stage(const std::string& port, JobStage stage) {
  // The stage goes out twice, as its enum number and its name, so a script can match either.
  return {{"event", "stage"},
          {"port", port},
          {"stage", static_cast<std::uint32_t>(stage)},
          {"stage_name", JobStageName(stage)}};
}

nlohmann::json Progress(const std::string& port, std::uint32_t percent, JobPhase phase) {
  return {{"event", "progress"}, {"port", port}, {"percent", percent}, {"phase", JobPhaseName(phase)}};
}

nlohmann::json Nvm(const std::string& port, NvmPhase phase) {
  return {{"event", "nvm"},
          {"port", port},
          {"phase", static_cast<std::uint32_t>(phase)},
          {"phase_name", NvmPhaseName(phase)}};
}

nlohmann::json Retry(const std::string& port, std::uint32_t attempt, std::uint32_t attempts,
                     const std::string& reason) {
  nlohmann::json event{{"event", "retry"}, {"port", port}, {"attempt", attempt}};
  // Attempt 0 leaves out "attempts" and "reason": Retry("p", 0, 3, "x") gives only
  // {"event":"retry","port":"p","attempt":0}.
  if (attempt != 0) {
    event["attempts"] = attempts;
    event["reason"] = reason;
  }
  return event;
}

nlohmann::json Result(const PortStatus& port, bool loop) {
  // "seconds" is end minus start in fractional seconds: a job of 90500 ms gives 90.5. "phase" is
  // the phase recorded at the failure when there is one, else the port's current phase.
  nlohmann::json event{{"event", "result"},
                       {"port", port.name},
                       {"code", port.code},
                       {"name", ResultCodeSymbol(port.code)},
                       {"text", port.result},
                       {"seconds", std::chrono::duration<double>(port.end - port.start).count()},
                       // The text stays the console's; a script tells a pass
                       // that was not read back by this.
                       {"verify_after", !port.read_back_off},
                       {"bytes", port.bytes},
                       {"phase", port.fail_phase.empty() ? JobPhaseName(port.phase) : port.fail_phase}};
  if (!port.cause.empty()) event["cause"] = port.cause;
  // The loop counts sit at the top level of the same object, not in a nested one.
  if (loop) {
    event["passes"] = port.passes;
    event["failures"] = FailedJobs(port);
    event["port_faults"] = port.port_faults;
    event["no_handset"] = port.unanswered;
    event["cancelled"] = port.cancelled_jobs;
  }
  return event;
}

nlohmann::json Log(const std::string& port, const std::string& text) {
  return {{"event", "log"}, {"port", port}, {"text", text}};
}

nlohmann::json LogFile(const std::string& port, const std::string& text, const std::string& path,
                       const std::string& reason) {
  return {{"event", "log_file"}, {"port", port}, {"text", text}, {"path", path}, {"reason", reason}};
}

nlohmann::json Power(std::uint32_t command, std::uint32_t delay_ms, const std::optional<std::string>& port) {
  nlohmann::json event{
      {"event", "power"}, {"command", command}, {"command_name", PowerCommandName(command)}, {"delay_ms", delay_ms}};
  // Without a known port the event has no "port" key at all, not an empty one.
  if (port) event["port"] = *port;
  return event;
}

nlohmann::json Error(ResultCode code, const std::string& text, const std::string& cause) {
  nlohmann::json event{{"event", "error"}, {"code", code}, {"name", ResultCodeSymbol(code)}, {"text", text}};
  if (!cause.empty()) event["cause"] = cause;
  return event;
}

nlohmann::json Summary(const nlohmann::json& ports, int exit_code) {
  return {{"event", "summary"}, {"ports", ports}, {"exit_code", exit_code}};
}

void StampJsonEvent(nlohmann::json& event, std::chrono::system_clock::time_point wall,
                    std::chrono::system_clock::time_point started) {
  // "time" is built from whole milliseconds since the epoch; "t" keeps sub-millisecond precision:
  // a wall time 1.25 s after `started` gives 1.25.
  event["time"] = UtcTimeText(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  event["t"] = std::chrono::duration<double>(wall - started).count();
}

std::string JsonEventLine(const nlohmann::json& event) {
  // Indent -1 keeps the dump on one line; ensure_ascii false writes non-ASCII as raw UTF-8, and
  // the replace handler puts U+FFFD for invalid bytes instead of throwing.
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace torvane::cli::json_events
