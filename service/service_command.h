#pragma once
// Text commands to a handset in trace mode over an open ServicePort: the
// trace-mode entry, one command and its result text. All run on the worker
// thread that owns the port, and block; each ends early, failing, once the
// port's stop check says stop.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/service_frame.h"

namespace torvane {

class ServicePort;

// The trace-mode entry: the AT command, a line of frame ends, "V", "L" and
// "Z" frames, with the pauses the firmware needs between them.
inline constexpr std::string_view kTraceModeCommand = "          AT*TRACE\r";
inline constexpr std::size_t kTraceModeFrameEnds = 92;
inline constexpr std::chrono::milliseconds kTraceModeCommandPause{500};
inline constexpr std::chrono::milliseconds kTraceModeFlushPause{500};
inline constexpr std::chrono::milliseconds kTraceModeSettlePause{300};

// Waits for one result text frame, skipping every other frame. `timeout_ms`
// 0 means the port's response time-out. The time-out bounds the time from
// the start to the last receive attempt, so a silent handset is given up
// after it plus at most one receive wait. False when not connected, when the
// port closes, when no result text came in time, or on a stop.
bool ReadServiceResult(ServicePort& port, std::string* text, std::uint32_t timeout_ms,
                       std::size_t capacity = kServiceResultTextSize);

// Frames and sends `command`, then reads its result text with the port's
// response time-out. False when not connected, the command does not fit a
// frame, or no result text came.
bool SendServiceCommand(ServicePort& port, std::string_view command, std::string* result,
                        std::size_t capacity = kServiceResultTextSize);
// The same, saying in `*failure` why no result text came, for a log:
// "Send: <the port's reason>" when the frame did not go out whole (the
// first failure wins), "Read-back: <the port's reason>" when no result text
// came, "stopped" after a stop; empty when the result text came.
bool SendServiceCommand(ServicePort& port, std::string_view command, std::string* result, std::string* failure,
                        std::size_t capacity = kServiceResultTextSize);

// A port's failure message without the name of the call that met it:
// "Timeout on Read operation on COM5".
std::string ServiceFailureReason(const std::string& last_error);

// Switches the handset's port to trace mode and clears the line; true when
// the final clear succeeded (the sends themselves are not checked: a
// handset already in trace mode ignores them). False at once on a stop.
bool EnterTraceMode(ServicePort& port);

}  // namespace torvane
