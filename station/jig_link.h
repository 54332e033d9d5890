#pragma once
// The jig controller on the station serial line: the console polls one
// position per tick ("RD%02d"), the jig answers "ST%02d" for a seated
// handset, the console acknowledges ("OK%02d") and starts that slot; every
// finished job is reported ("PS%02d" / "FL%02d", acknowledged "TE%02d");
// "BUZOFF" silences the buzzer.

#include <array>
#include <cstdint>
#include <string>

#include "station/station_serial_line.h"
#include "station/station_sleep.h"

namespace torvane {

inline constexpr int kJigPositions = 8;

// What the poll needs to know of the slots, taken when the tick came.
struct JigSlotView {
  std::array<bool, kJigPositions> in_use{};   // PORTn checked
  std::array<bool, kJigPositions> running{};  // a job runs in the slot
  bool paused = false;                        // "SOUND ON && PAUSE" checked
};

struct JigPollResult {
  bool polled = false;  // an "RD" line went out
  // The slot the jig asked to start ("ST" k), 1..8; 0 when none (no "ST",
  // or k outside 1..8, which is acknowledged all the same).
  int start_slot = 0;
  std::string reply;  // the line read, line end included
};

class JigLink {
 public:
  static constexpr std::size_t kPollReplyCapacity = 8192;
  static constexpr std::size_t kReportReplyCapacity = 20;
  static constexpr std::size_t kBuzzerReplyCapacity = 50;
  static constexpr int kAcknowledgeReads = 3;
  static constexpr std::chrono::milliseconds kReportWait{100};
  static constexpr std::chrono::milliseconds kBuzzerWait{50};

  JigLink(StationSerialLine& line, StationSleep sleep) : line_(line), sleep_(std::move(sleep)) {}

  // One poll step for the position at the cursor; the cursor always
  // advances (7 wraps to 0).
  JigPollResult PollStep(const JigSlotView& slots);
  int cursor() const { return cursor_; }

  // The end of slot `slot`'s job (1..8): "PS" on success, "FL" otherwise,
  // then up to three reads for its "TE". True when it was acknowledged.
  bool ReportJobEnd(int slot, bool success);

  // "BUZOFF", then up to three reads for "BUZOFFOK". True when acknowledged.
  bool BuzzerOff();

 private:
  StationSerialLine& line_;
  StationSleep sleep_;
  int cursor_ = 0;
};

}  // namespace torvane
