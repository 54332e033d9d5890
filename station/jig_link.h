#pragma once
// The jig controller on the station serial line: the console polls one
// position per tick ("RD%02d"), the jig answers "ST%02d" for a seated
// handset, the console acknowledges ("OK%02d") and starts that slot; every
// finished job is reported ("PS%02d" / "FL%02d", acknowledged "TE%02d");
// "BUZOFF" silences the buzzer.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "station/line_health.h"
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
  // The slot the jig asked to start ("ST" k) and the station took, 1..8,
  // acknowledged "OK"; 0 when none.
  int start_slot = 0;
  // The position k an "ST" named, whether or not it is one of 1..8 ("ST0A"
  // names 0); -1 when no "ST" came.
  int asked = -1;
  // An "ST" with no digit after it names no position: it is neither
  // acknowledged nor taken as position 0.
  bool no_position = false;
  std::string reply;  // the line read, line end included
  std::string refusal;  // why an asked position was not taken
};

// Whether the jig answers at all. The station speaks first, so a silence
// runs from the first read that got nothing after the jig last spoke: a jig
// that was not asked anything for a while is not silent.
class JigSilenceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kReportAfter{30};

  enum class Change { kNone, kSilent, kBack };

  // A read of the jig's line from `began` to `ended`; `answered`: at least
  // one byte came. kSilent once per silence, on the first read that ends
  // kReportAfter or more after the silence began; kBack on the answer that
  // ends a silence reported so. silence() then tells its length.
  Change Read(Clock::time_point began, Clock::time_point ended, bool answered);
  Clock::duration silence() const { return silence_; }
  // How long a silence runs before it is told (kReportAfter unless set).
  void SetReportAfter(Clock::duration limit) { report_after_ = limit; }
  Clock::duration report_after() const { return report_after_; }

 private:
  Clock::duration report_after_ = kReportAfter;
  std::optional<Clock::time_point> silent_since_;
  bool reported_ = false;
  Clock::duration silence_{};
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

  // Told when the jig has given nothing to the reads for
  // JigSilenceWatch::kReportAfter, and when it answers again, with the
  // silence's length so far or in all. Called on the thread that uses the
  // link, inside the call whose read saw it.
  using SilenceHandler = std::function<void(JigSilenceWatch::Change change, std::chrono::milliseconds silence)>;
  void SetSilenceHandler(SilenceHandler handler) { silence_handler_ = std::move(handler); }
  // How long the jig may say nothing before the handler hears of it.
  void SetSilenceLimit(std::chrono::milliseconds limit) { silence_.SetReportAfter(limit); }
  // Told of every reply, every read the jig left empty and every line that
  // did not go out; null (the default) keeps no count. Outlives the link.
  void SetHealth(LineHealth* health) { health_ = health; }

  // Whether the station takes the start the jig asked for in position k
  // (1..8), decided by whoever owns the slots, with the reason when not.
  // Called on the thread that polls, inside PollStep.
  struct StartDecision {
    bool taken = false;
    std::string why;  // for a refusal
  };
  using DecideStart = std::function<StartDecision(int k)>;

  // One poll step for the position at the cursor; the cursor always
  // advances (7 wraps to 0). An "ST" is acknowledged "OK" only when
  // `decide` took the start: a start that was not taken is never told to
  // the jig as one (it asks again on a later poll), and so every "OK" is
  // followed by one "PS"/"FL" of that job. A position outside 1..8 is
  // never taken.
  JigPollResult PollStep(const JigSlotView& slots, const DecideStart& decide);
  int cursor() const { return cursor_; }

  // The end of slot `slot`'s job (1..8): "PS" on success, "FL" otherwise,
  // then up to three reads for its "TE". True when it was acknowledged.
  // `last_line`, when given, is filled with the last line read (empty when
  // none came or no read was made).
  bool ReportJobEnd(int slot, bool success, std::string* last_line = nullptr);

  // "BUZOFF", then up to three reads for "BUZOFFOK". True when acknowledged.
  bool BuzzerOff();

 private:
  // Every read of the jig's replies goes through here, so that the silence
  // watch sees them all.
  std::string ReadReply(std::size_t capacity);
  // Every line to the jig goes out through here, so that the health count
  // sees each one that did not go.
  void Send(const std::string& text, bool trace);

  StationSerialLine& line_;
  StationSleep sleep_;
  int cursor_ = 0;
  JigSilenceWatch silence_;
  SilenceHandler silence_handler_;
  LineHealth* health_ = nullptr;
};

}  // namespace torvane
