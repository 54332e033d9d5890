#pragma once
// The JSON output's events, one object each, from what the workers reported
// and the ports' state after it. Every event but "summary" and "error" names
// its port; the console adds the times (StampJsonEvent) and writes each
// object as one line (JsonEventLine).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/port_status.h"
#include "image/result_code.h"

namespace torvane::cli::json_events {

// The port moved to another phase: {"event": "phase", "phase": ...}.
nlohmann::json Phase(const std::string& port, JobPhase phase);
// {"event": "stage", "stage": <number>, "stage_name": ...}.
nlohmann::json Stage(const std::string& port, JobStage stage);
// {"event": "progress", "percent": ..., "phase": ...}: `phase` is the one
// the progress moved the port to.
nlohmann::json Progress(const std::string& port, std::uint32_t percent, JobPhase phase);
// {"event": "nvm", "phase": <number>, "phase_name": ...}.
nlohmann::json Nvm(const std::string& port, NvmPhase phase);
// {"event": "retry", "attempt": n} with "attempts" and "reason" while a
// step is tried again (attempt 0: it went through).
nlohmann::json Retry(const std::string& port, std::uint32_t attempt, std::uint32_t attempts, const std::string& reason);
// The job's end as the port shows it after the end: code, name, text,
// seconds, verify_after, bytes, phase and the cause of a failure; with
// `loop` the port's counts.
nlohmann::json Result(const PortStatus& port, bool loop);
// A log line of the job, as the port log writes it.
nlohmann::json Log(const std::string& port, const std::string& text);
// A port log that cannot be written.
nlohmann::json LogFile(const std::string& port, const std::string& text, const std::string& path,
                       const std::string& reason);
// A power request of the NVM phase; `port` is the one that asked, when known.
nlohmann::json Power(std::uint32_t command, std::uint32_t delay_ms, const std::optional<std::string>& port);
// A failure before any job started.
nlohmann::json Error(ResultCode code, const std::string& text, const std::string& cause);
// The run's summary with the process's exit code.
nlohmann::json Summary(const nlohmann::json& ports, int exit_code);

// Adds "time" (`wall` as ISO 8601 UTC) and "t" (seconds since `started`).
void StampJsonEvent(nlohmann::json& event, std::chrono::system_clock::time_point wall,
                    std::chrono::system_clock::time_point started);
// The event as one line, "\n" included. Texts are the system's own bytes:
// invalid UTF-8 is replaced, not fatal.
std::string JsonEventLine(const nlohmann::json& event);

}  // namespace torvane::cli::json_events
