#pragma once
// The waits of the station line's sequences (100 ms after a report, the
// 13 s power-on sequence). A sleep returns false when it was cut short
// because the station is closing; the sequence then ends where it stands.

#include <chrono>
#include <functional>

namespace torvane {

using StationSleep = std::function<bool(std::chrono::milliseconds)>;

// Sleeps the whole time; never cut short.
bool PlainStationSleep(std::chrono::milliseconds duration);

}  // namespace torvane
