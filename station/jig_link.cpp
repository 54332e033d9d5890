/*
 * Speaks the jig's line protocol. PollStep sends one "RD" per call for the position at the cursor,
 * reads the reply and answers "OK" only when the owner of the slots takes the asked start.
 * ReportJobEnd and BuzzerOff send their line, wait, then read up to three replies for the
 * acknowledgement. Every read passes through ReadReply, which feeds the health count and the
 * silence watch and calls the silence handler on a change. The watch keeps the start of the
 * current silence between reads, so reads must reach it in time order.
 */
#include "station/jig_link.h"

#include <cstdio>

#include "platform/trace.h"

namespace torvane {

namespace {

std::string Numbered(const char* word, int n) {
  char text[16];
  // "RD" with 3 gives "RD03\r\n": one-digit numbers get a leading zero.
  std::snprintf(text, sizeof text, "%s%02d\r\n", word, n);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two characters after "ST" as a decimal number; a character that is not
// a digit ends the number, as a C string-to-number conversion would. -1 when
// not even the first is a digit: a bare "ST" names no position at all, and
// acknowledging it as "OK00" would tell the jig a start it never asked for.
int StartNumber(const std::string& reply) {
  // "ST12" gives 12, "ST0A" gives 0, and both "ST" and "STX" give -1.
  if (reply.size() < 3 || !IsDigit(reply[2])) return -1;
  int k = 0;
  for (std::size_t i = 2; i < 4 && i < reply.size() && IsDigit(reply[i]); ++i) k = k * 10 + (reply[i] - '0');
  return k;
}

}  // namespace

// An answer measures the silence up to its own end before forgetting it, so kBack carries the
// whole length. For example, a silence begun by an empty read at 0 s and reported at 31 s gives 40
// s when a reply ends at 40 s.
JigSilenceWatch::Change JigSilenceWatch::Read(Clock::time_point began, Clock::time_point ended, bool answered) {
  if (answered) {
    const bool was_reported = reported_;
    if (silent_since_) silence_ = ended - *silent_since_;
    silent_since_.reset();
    reported_ = false;
    return was_reported ? Change::kBack : Change::kNone;
  }
  // The silence runs from the beginning of its first empty read, so that read's own wait counts
  // toward the limit.
  if (!silent_since_) silent_since_ = began;
  silence_ = ended - *silent_since_;
  if (reported_ || silence_ < report_after_) return Change::kNone;
  reported_ = true;
  return Change::kSilent;
}

std::string JigLink::ReadReply(std::size_t capacity) {
  const auto began = JigSilenceWatch::Clock::now();
  std::string line = line_.ReadLine(capacity);
  if (health_ != nullptr) {
    // An empty line means the whole read bound passed with nothing, which is counted as a failure.
    if (line.empty()) {
      health_->Failed();
    } else {
      health_->Replied();
    }
  }
  const JigSilenceWatch::Change change = silence_.Read(began, JigSilenceWatch::Clock::now(), !line.empty());
  if (change != JigSilenceWatch::Change::kNone && silence_handler_) {
    silence_handler_(change, std::chrono::duration_cast<std::chrono::milliseconds>(silence_.silence()));
  }
  return line;
}

void JigLink::Send(const std::string& text, bool trace) {
  if (!line_.WriteLine(text, trace) && health_ != nullptr) health_->Failed();
}

JigPollResult JigLink::PollStep(const JigSlotView& slots, const DecideStart& decide) {
  JigPollResult result;
  const int c = cursor_;
  // The cursor is advanced before any early return, so a skipped or refused position still passes
  // the next call to the following one.
  cursor_ = (cursor_ + 1) % kJigPositions;
  const int n = c + 1;
  // No "RD" goes out for an unchecked, paused or busy slot, and result.polled stays false.
  if (!slots.in_use[c] || slots.paused || slots.running[c]) return result;
  Send(Numbered("RD", n), true);
  result.polled = true;
  result.reply = ReadReply(kPollReplyCapacity);
  if (!LineBeginsWith(result.reply, "ST")) return result;
  Trace("<== %s\n", result.reply.c_str());
  const int k = StartNumber(result.reply);
  if (k < 0) {
    result.no_position = true;
    return result;
  }
  result.asked = k;
  if (k < 1 || k > kJigPositions) {
    result.refusal = "no such position";
    return result;
  }
  // With no decider every start is refused, so no "OK" is sent.
  const StartDecision decision = decide ? decide(k) : StartDecision{false, "nobody takes starts"};
  if (!decision.taken) {
    result.refusal = decision.why;
    return result;
  }
  Send(Numbered("OK", k), true);
  result.start_slot = k;
  return result;
}

bool JigLink::ReportJobEnd(int slot, bool success, std::string* last_line) {
  if (last_line != nullptr) last_line->clear();
  Send(Numbered(success ? "PS" : "FL", slot), true);
  // When the sleep returns false, nothing is read and the report counts as unacknowledged.
  if (!sleep_(kReportWait)) return false;
  char expected[16];
  std::snprintf(expected, sizeof expected, "TE%02d", slot);
  std::string last;
  bool acknowledged = false;
  // The loop stops at the first matching line; `last` keeps the final line read, whether it
  // matched or not.
  for (int i = 0; i < kAcknowledgeReads && !acknowledged; ++i) {
    last = ReadReply(kReportReplyCapacity);
    // The first four characters: "TE03XYZ" acknowledges position 3.
    acknowledged = LineBeginsWith(last, std::string_view(expected).substr(0, 4));
  }
  Trace("<== %s\n", last.c_str());
  if (last_line != nullptr) *last_line = last;
  return acknowledged;
}

bool JigLink::BuzzerOff() {
  Send("BUZOFF\r\n", false);
  if (!sleep_(kBuzzerWait)) return false;
  for (int i = 0; i < kAcknowledgeReads; ++i) {
    if (LineBeginsWith(ReadReply(kBuzzerReplyCapacity), "BUZOFFOK")) return true;
  }
  return false;
}

}  // namespace torvane
