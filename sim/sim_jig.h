#pragma once
// The jig controller's end of its text protocol: eight positions in which a
// handler seats handsets. The console speaks first; the jig answers a poll
// with "ST" when the position's handset sits there waiting, acknowledges
// reports with "TE" and the buzzer command with "BUZOFFOK". No threads here:
// the station line feeds it one received line at a time.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::sim {

struct JigReports {
  std::uint32_t pass = 0;  // "PS" lines received for the position
  std::uint32_t fail = 0;  // "FL" lines
};

struct JigConfig {
  std::vector<int> positions;  // positions 1..8 that hold a handset
  // Time from the start, and from each report, until the handler has put the
  // (next) handset in.
  std::int64_t seat_delay_ms = 1500;
  bool cr_only = false;  // replies end with CR alone instead of CR LF
  bool silent = false;   // a jig that answers nothing (lines are still taken)
};

class SimJig {
 public:
  static constexpr int kPositions = 8;

  explicit SimJig(const JigConfig& config);

  // Takes one line without its line end, received `now_ms` after the start.
  // Returns the reply bytes, empty when the jig answers nothing.
  std::string HandleLine(const std::string& line, std::int64_t now_ms);

  // Zero counts outside 1..8.
  JigReports Reports(int position) const;
  // True when a poll of `position` at `now_ms` would get "ST".
  bool Ready(int position, std::int64_t now_ms) const;

 private:
  struct Position {
    bool holds_handset = false;
    std::int64_t seated_at_ms = 0;  // the handset sits there from this time on
    bool started = false;           // "OK" came for the handset that sits there
    JigReports reports;
  };

  // The position named by the two digits after a command word of `word_len`
  // characters, with nothing after them; 0 when there is none in 1..8.
  static int PositionOf(const std::string& line, std::size_t word_len);
  std::string Reply(const char* word, int position) const;

  JigConfig config_;
  std::array<Position, kPositions + 1> positions_{};  // [0] unused
};

}  // namespace torvane::sim
