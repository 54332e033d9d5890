#include "station/jig_link.h"

#include <cstdio>

#include "platform/trace.h"

namespace torvane {

namespace {

std::string Numbered(const char* word, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d\r\n", word, n);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two characters after "ST" as a decimal number; a character that is not
// a digit ends the number, as a C string-to-number conversion would.
int StartNumber(const std::string& reply) {
  int k = 0;
  for (std::size_t i = 2; i < 4 && i < reply.size() && IsDigit(reply[i]); ++i) k = k * 10 + (reply[i] - '0');
  return k;
}

}  // namespace

JigPollResult JigLink::PollStep(const JigSlotView& slots) {
  JigPollResult result;
  const int c = cursor_;
  cursor_ = (cursor_ + 1) % kJigPositions;
  const int n = c + 1;
  if (!slots.in_use[c] || slots.paused || slots.running[c]) return result;
  line_.WriteLine(Numbered("RD", n), true);
  result.polled = true;
  result.reply = line_.ReadLine(kPollReplyCapacity);
  if (!LineBeginsWith(result.reply, "ST")) return result;
  Trace("<== %s\n", result.reply.c_str());
  const int k = StartNumber(result.reply);
  line_.WriteLine(Numbered("OK", k), true);
  if (k >= 1 && k <= kJigPositions) result.start_slot = k;
  return result;
}

bool JigLink::ReportJobEnd(int slot, bool success) {
  line_.WriteLine(Numbered(success ? "PS" : "FL", slot), true);
  if (!sleep_(kReportWait)) return false;
  char expected[16];
  std::snprintf(expected, sizeof expected, "TE%02d", slot);
  std::string last;
  bool acknowledged = false;
  for (int i = 0; i < kAcknowledgeReads && !acknowledged; ++i) {
    last = line_.ReadLine(kReportReplyCapacity);
    // The first four characters: "TE03XYZ" acknowledges position 3.
    acknowledged = LineBeginsWith(last, std::string_view(expected).substr(0, 4));
  }
  Trace("<== %s\n", last.c_str());
  return acknowledged;
}

bool JigLink::BuzzerOff() {
  line_.WriteLine("BUZOFF\r\n", false);
  if (!sleep_(kBuzzerWait)) return false;
  for (int i = 0; i < kAcknowledgeReads; ++i) {
    if (LineBeginsWith(line_.ReadLine(kBuzzerReplyCapacity), "BUZOFFOK")) return true;
  }
  return false;
}

}  // namespace torvane
