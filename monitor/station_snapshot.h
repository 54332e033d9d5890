#pragma once
// What the station monitor serves: a copy of the slot model and the
// station's facts, taken by the front end whenever the monitor asks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/slot_status.h"

namespace torvane {

struct MonitorSlot {
  std::string port;  // "COM5" or the device path, as the operator named it
  SlotStatus status;
  // Image bytes the slot's jobs sent this session; unset when not known.
  std::optional<std::uint64_t> bytes_written;
};

struct StationInfo {
  std::string version;
  std::string station;   // the station's name in the job records
  std::string platform;  // platform section of the definition file
  std::uint32_t image_crc = 0;
  // Job records not yet in the store; unset when not known.
  std::optional<std::uint64_t> records_waiting;
};

struct StationSnapshot {
  StationInfo info;
  std::vector<MonitorSlot> slots;  // slot 1 first
  SlotStatus::Clock::time_point taken{};
};

}  // namespace torvane
