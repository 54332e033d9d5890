/*
 * Plays the jig controller's side of the station protocol, one received line at a time, with
 * per-position state in positions_ (index 1..8). HandleLine picks the command by its first two
 * characters, PositionOf takes the two-digit position, and Reply adds the configured line end.
 * Readiness is timed: a position answers "ST" once now_ms reaches seated_at_ms, which each report
 * moves seat_delay_ms ahead.
 */
#include "sim/sim_jig.h"

#include <cstdio>

namespace torvane::sim {

// Positions outside 1..8 are skipped; every listed one is seated seat_delay_ms after the start.
SimJig::SimJig(const JigConfig& config) : config_(config) {
  for (int p : config_.positions) {
    if (p < 1 || p > kPositions) continue;
    positions_[p].holds_handset = true;
    positions_[p].seated_at_ms = config_.seat_delay_ms;
  }
}

int SimJig::PositionOf(const std::string& line, std::size_t word_len) {
  if (line.size() != word_len + 2) return 0;
  const char hi = line[word_len], lo = line[word_len + 1];
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return 0;
  // "RD03" gives 3; "RD10" gives 10, which is outside 1..8, so 0.
  const int p = (hi - '0') * 10 + (lo - '0');
  return p >= 1 && p <= kPositions ? p : 0;
}

std::string SimJig::Reply(const char* word, int position) const {
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d", word, position);
  return std::string(text) + (config_.cr_only ? "\r" : "\r\n");
}

bool SimJig::Ready(int position, std::int64_t now_ms) const {
  if (position < 1 || position > kPositions) return false;
  const Position& p = positions_[position];
  return p.holds_handset && !p.started && now_ms >= p.seated_at_ms;
}

JigReports SimJig::Reports(int position) const {
  if (position < 1 || position > kPositions) return {};
  return positions_[position].reports;
}

std::string SimJig::HandleLine(const std::string& line, std::int64_t now_ms) {
  std::string reply;
  const std::string word = line.substr(0, 2);
  if (line == "BUZOFF") {
    reply = config_.cr_only ? "BUZOFFOK\r" : "BUZOFFOK\r\n";
  } else if (const int n = PositionOf(line, 2); n == 0) {
    // Not a line of this protocol, or a position the jig does not have.
  } else if (word == "RD") {
    // The not-ready reply must not begin with "ST"; the console ignores it.
    reply = Reply(Ready(n, now_ms) ? "ST" : "NR", n);
  } else if (word == "OK") {
    Position& p = positions_[n];
    // An "OK" before the seating time is ignored; once started, polls get "NR" until a report
    // reseats the position.
    if (p.holds_handset && now_ms >= p.seated_at_ms) p.started = true;
  } else if (word == "PS" || word == "FL") {
    Position& p = positions_[n];
    ++(word == "PS" ? p.reports.pass : p.reports.fail);
    if (p.holds_handset) {
      // The handler takes the handset out and puts the next one in.
      p.started = false;
      // A report at 10000 ms with a 1500 ms delay makes the position ready again at 11500.
      p.seated_at_ms = now_ms + config_.seat_delay_ms;
    }
    reply = Reply("TE", n);
  }
  // A silent jig still updates its state; only the reply is dropped.
  return config_.silent ? std::string() : reply;
}

}  // namespace torvane::sim
