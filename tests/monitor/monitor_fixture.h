#pragma once
// A station of three slots in known states, for the monitor's outputs.

#include <chrono>
#include <string>

#include "monitor/station_snapshot.h"

namespace torvane::test {

inline constexpr char kHostileName[] = "Tessel\"<script>alert(1)</script>\\\nx";

// The end of the job `s` holds, kept as the slot model keeps it.
inline void KeepEnd(SlotStatus& s) {
  s.last_ended = SlotStatus::Ended{s.code,   s.succeeded,  s.cancelled, s.read_back_off, false,
                                   s.result, s.fail_phase, s.cause,     s.start,         s.end};
}

// Slot 1 idle; slot 2 programming at 42 %, its last job a pass of 58 s that
// ended 12 s ago; slot 3 failed its third job in a
// row with ERR_TIMEOUT after 12 s, its port named `slot3_port`. The jig last
// answered 1.5 s ago and left two reads unanswered; one supply command did
// not go out.
inline StationSnapshot ThreeSlotStation(const std::string& platform = "Tessel_M1",
                                        const std::string& slot3_port = "/dev/ttyUSB2") {
  using namespace std::chrono_literals;
  const SlotStatus::Clock::time_point t0{100s};
  StationSnapshot s;
  s.info = {"0.1.0", "line-4", platform, 0x0012ABCD, 7};
  s.taken = t0 + 30s;

  MonitorSlot idle{"COM5", {}, 0};

  MonitorSlot busy{"COM6", {}, 400000};
  busy.status.started = true;
  busy.status.phase = JobPhase::kProgramming;
  busy.status.percent = busy.status.bar_percent = 42;
  busy.status.start = t0 + 20s;
  busy.status.stage = " PROGRAMMING FLASH! ";
  busy.status.passes = 2;
  busy.status.last_ended = SlotStatus::Ended{SUCCESS, true, false, false, false, "DOWNLOAD OK", "", "", t0 - 40s, t0 + 18s};

  MonitorSlot failed{slot3_port, {}, std::nullopt};
  SlotStatus& f = failed.status;
  f.started = f.finished = f.over = true;
  f.phase = JobPhase::kConnect;
  f.code = ERR_TIMEOUT;
  f.result = " ERR_TIMEOUT! ";
  f.fail_phase = "connect";
  f.cause = "no answer to the ping";
  f.start = t0;
  f.end = t0 + 12s;
  f.failures = 1;
  f.unanswered = 2;
  f.failure_streak = 3;
  f.streak_code = ERR_TIMEOUT;
  KeepEnd(f);

  s.slots = {idle, busy, failed};
  s.line_peers = {{"jig", 1.5, 2}, {"supply", std::nullopt, 1}};
  return s;
}

}  // namespace torvane::test
