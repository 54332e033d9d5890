#pragma once
// The console's side of a port slot: its controls' ids, the clock's ticks,
// the log text, and its worker. Whether it is checked or runs is the
// console flow's.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace torvane {
class CTorvaneThread;
}

namespace torvane::console {

inline constexpr int kConsoleSlots = 8;

struct SlotControlIds {
  int port_check;  // PORTn
  int go_button;   // GOn / Stopn
  int progress;
  int clock;
  int status;
};

// Slot n is entry n - 1.
inline constexpr std::array<SlotControlIds, kConsoleSlots> kSlotControlIds{{
    {1000, 1008, 1001, 1004, 1003},
    {1027, 1072, 1028, 1029, 1026},
    {1042, 1073, 1043, 1044, 1041},
    {1047, 1074, 1048, 1049, 1046},
    {1052, 1075, 1053, 1054, 1051},
    {1057, 1076, 1058, 1059, 1056},
    {1062, 1077, 1063, 1064, 1061},
    {1067, 1078, 1068, 1069, 1066},
}};

struct PortSlot {
  SlotControlIds ids{};
  // When the slot's latest job started; none before its first: its clock
  // has nothing to show.
  std::optional<std::int64_t> start_tick;
  std::int64_t last_refresh_tick = 0;
  // Every log line of the current job, each followed by "\r\n".
  QString log_text;
  CTorvaneThread* worker = nullptr;
};

// The clock's text for `elapsed_ms`: "%02d:%02d", minutes not wrapped.
QString ElapsedText(std::int64_t elapsed_ms);

// True when a stage, progress or failure message at `now` refreshes the
// clock: more than a second since the last refresh.
inline bool ClockRefreshDue(std::int64_t now, std::int64_t last_refresh) { return now - last_refresh > 1000; }

}  // namespace torvane::console
