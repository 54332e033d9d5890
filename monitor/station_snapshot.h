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
  // The last NVM phase the slot's job reported; it is the slot's while the
  // job is in its NVM phase. Unset when not known.
  std::optional<NvmPhase> nvm_phase{};
};

// The station's jobs of one UTC day as its record store counts them: those
// that met a handset passed or failed, and the yield is theirs.
struct DayYield {
  std::string day;  // "2025-03-14"; empty until the store was first read
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  // Why the store could not be read; the counts are then unknown.
  std::string error;
};

struct StationInfo {
  std::string version;
  std::string station;   // the station's name in the job records
  std::string platform;  // platform section of the definition file
  std::uint32_t image_crc = 0;
  // Job records not yet in the store; unset when not known.
  std::optional<std::uint64_t> records_waiting;
  // Failures in a row on one slot that need the operator; 0: none said.
  std::uint32_t streak_alarm = 0;
  // Today's jobs in the record store; unset when the station keeps none.
  std::optional<DayYield> day_yield{};
};

// A peer of the station serial line, as the front end's line traffic has
// found it.
struct MonitorLinePeer {
  std::string peer;  // "jig", "supply"
  // Seconds from its last reply to the snapshot; unset before its first
  // reply, and always for a peer that never answers (the supply).
  std::optional<double> last_reply_age_seconds;
  // Reads it left empty, lines that did not go out, opens that failed.
  std::uint64_t errors = 0;
};

struct StationSnapshot {
  StationInfo info;
  std::vector<MonitorSlot> slots;  // slot 1 first
  std::vector<MonitorLinePeer> line_peers;  // empty without a station line
  SlotStatus::Clock::time_point taken{};
};

}  // namespace torvane
