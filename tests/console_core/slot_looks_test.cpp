// What a slot's bar and status label show through a job's life: a table of
// event sequences on one slot, each with the looks it ends in and which
// control its last event touched; and the refused image, which covers every
// bar and gives them back.
#include "console_core/slot_looks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job/slot_status.h"

namespace torvane::console {
namespace {

using Step = std::function<LookChange(SlotLooks&)>;

// Going by the cases, the first flag says the bar changed and the second says the status label
// changed; Clear sets both, and kNone means the last step touched neither control.
constexpr LookChange kNone{false, false};
constexpr LookChange kBar{true, false};
constexpr LookChange kLabel{false, true};

// A started job's status in one phase; bar_percent is the figure the bar takes in the write and
// verify phases, and finished marks a job already over, whose progress the table expects to leave
// the bar alone.
SlotStatus StatusIn(JobPhase phase, std::uint32_t bar_percent, bool finished = false) {
  SlotStatus status;
  status.started = true;
  status.phase = phase;
  status.bar_percent = bar_percent;
  status.finished = finished;
  return status;
}

// The write is done; the read-back has compared `percent` of its bytes.
SlotStatus ReadingBack(std::uint32_t percent) {
  // bar_percent is fixed at 100, so the read-back case proves the bar follows `percent` instead:
  // ReadingBack(9) ends with the bar at 9.
  SlotStatus status = StatusIn(JobPhase::kReadBack, 100);
  status.percent = percent;
  return status;
}

// Each step acts on slot 0 only, so the loop can check that slot 1 stays idle. The lambda keeps
// the pointer, not a copy of the text, so only string literals are passed here.
Step Stage(const char* text) {
  return [text](SlotLooks& l) { return l.StageStarted(0, text); };
}
Step Retry(std::uint32_t attempt, std::uint32_t attempts) {
  return [=](SlotLooks& l) { return l.Retry(0, attempt, attempts); };
}
Step Started(const char* bar_text = "DOWNLOAD READY") {
  return [bar_text](SlotLooks& l) { return l.JobStarted(0, bar_text); };
}
Step Progress(SlotStatus status) {
  // The bar text is always the same, so the write, verify and read-back cases all expect
  // "PROGRAMMING 42%" whatever their percent, for example 7 for verify.
  return [status](SlotLooks& l) { return l.Progress(0, status, "PROGRAMMING 42%"); };
}
Step Ended(JobEnd end) {
  // Every end gets the text "RESULT"; the pass, stop and failure cases differ only in colour, each
  // with the bar full at 100.
  return [end](SlotLooks& l) { return l.JobEnded(0, end, "RESULT"); };
}
Step Streak(bool raise, std::uint32_t streak) {
  return [=](SlotLooks& l) { return l.Streak(0, raise, streak); };
}
Step NotReadBack(bool passed_without_read_back) {
  return [=](SlotLooks& l) { return l.NotReadBack(0, passed_without_read_back); };
}

// A default BarLook is what an untouched slot shows. kReadyBar is what JobStarted with its default
// text gives: shown, in the ready colour, at 0.
const BarLook kIdleBar{};
const BarLook kReadyBar{true, "DOWNLOAD READY", kBarReady, 0};
const LabelLook kEmptyLabel{};

TEST(SlotLooksTest, EverySequenceEndsInItsLooks) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    LookChange last;
    BarLook bar;
    LabelLook label;
  } cases[] = {
      {"start-up", {[](SlotLooks& l) { return l.Clear(0); }}, {true, true}, kIdleBar, kEmptyLabel},
      {"GO pressed", {[](SlotLooks& l) { return l.GoPressed(0); }}, kLabel, kIdleBar,
       {"DOWNLOADER READY", kStatusText, kReadyBackground}},
      {"port checked in Auto mode", {[](SlotLooks& l) { return l.PortInUse(0); }}, kLabel, kIdleBar,
       {"PORT USE !!!", kPortUseText, kPortUseBackground}},
      {"Download All keeps the text, readies the background",
       {[](SlotLooks& l) { return l.PortInUse(0); }, [](SlotLooks& l) { return l.Readied(0); }}, kLabel, kIdleBar,
       {"PORT USE !!!", kPortUseText, kReadyBackground}},
      {"a refused preparation", {[](SlotLooks& l) { return l.Failure(0, "FLASH ERROR"); }}, kBar,
       {true, "FLASH ERROR", kBarFailure, 100}, kEmptyLabel},
      {"a job starts", {Started()}, kBar, kReadyBar, kEmptyLabel},
      {"the loaders' progress leaves the bar", {Started(), Progress(StatusIn(JobPhase::kLoaders, 42))}, kNone,
       kReadyBar, kEmptyLabel},
      {"the write step moves the bar", {Started(), Progress(StatusIn(JobPhase::kProgramming, 42))}, kBar,
       {true, "PROGRAMMING 42%", kBarReady, 42}, kEmptyLabel},
      {"the verify moves the bar", {Started(), Progress(StatusIn(JobPhase::kVerify, 7))}, kBar,
       {true, "PROGRAMMING 42%", kBarReady, 7}, kEmptyLabel},
      {"the read-back moves the bar with its own figure", {Started(), Progress(ReadingBack(9))}, kBar,
       {true, "PROGRAMMING 42%", kBarReady, 9}, kEmptyLabel},
      {"progress after the end leaves the bar", {Started(), Progress(StatusIn(JobPhase::kProgramming, 42, true))},
       kNone, kReadyBar, kEmptyLabel},
      {"a stage", {Stage(" PROGRAMMING FLASH! ")}, kLabel, kIdleBar, {" PROGRAMMING FLASH! ", kStatusText,
                                                                     kReadyBackground}},
      {"an NVM phase", {[](SlotLooks& l) { return l.NvmPhase(0, "WAIT FOR OTHER D/L!"); }}, kLabel, kIdleBar,
       {"WAIT FOR OTHER D/L!", kStatusText, kNvmBackground}},
      {"a retry", {Stage("A"), Retry(2, 5)}, kLabel, kIdleBar, {" RETRY 2/5 ", kStatusText, kReadyBackground}},
      {"a retry over gives the stage back", {Stage("A"), Retry(1, 5), Retry(2, 5), Retry(0, 0)}, kLabel, kIdleBar,
       {"A", kStatusText, kReadyBackground}},
      {"no retry, nothing to give back", {Stage("A"), Retry(0, 0)}, kNone, kIdleBar,
       {"A", kStatusText, kReadyBackground}},
      {"a new stage during a retry is kept", {Stage("A"), Retry(1, 5), Stage("B"), Retry(0, 0)}, kNone, kIdleBar,
       {"B", kStatusText, kReadyBackground}},
      {"a new job forgets the retry", {Stage("A"), Retry(1, 5), Started(), Retry(0, 0)}, kNone, kReadyBar,
       {" RETRY 1/5 ", kStatusText, kReadyBackground}},
      {"a pass", {Started(), Ended(JobEnd::kSucceeded)}, kBar, {true, "RESULT", kBarSuccess, 100}, kEmptyLabel},
      {"a stop", {Started(), Ended(JobEnd::kCancelled)}, kBar, {true, "RESULT", kBarCancelled, 100}, kEmptyLabel},
      {"a failure", {Started(), Ended(JobEnd::kFailed)}, kBar, {true, "RESULT", kBarFailure, 100}, kEmptyLabel},
      {"the streak alarm", {Stage("A"), Streak(true, 3)}, kLabel, kIdleBar,
       {"3 FAILURES IN A ROW", kStreakText, kStreakBackground}},
      {"a failure below the alarm", {Stage("A"), Streak(false, 2)}, kNone, kIdleBar,
       {"A", kStatusText, kReadyBackground}},
      {"a failure after the alarm keeps it", {Streak(true, 3), Streak(false, 4)}, kNone, kIdleBar,
       {"3 FAILURES IN A ROW", kStreakText, kStreakBackground}},
      {"a pass ends the alarm's colours", {Streak(true, 3), Streak(false, 0)}, kLabel, kIdleBar,
       {"3 FAILURES IN A ROW", kStatusText, kReadyBackground}},
      {"a pass without an alarm", {Stage("A"), Streak(false, 0)}, kNone, kIdleBar,
       {"A", kStatusText, kReadyBackground}},
      {"the next job ends the alarm's colours", {Streak(true, 3), Started()}, {true, true}, kReadyBar,
       {"3 FAILURES IN A ROW", kStatusText, kReadyBackground}},
      {"a pass without the read-back", {Stage("A"), NotReadBack(true)}, kLabel, kIdleBar,
       {"NOT READ BACK", kNotReadBackTextColour, kNotReadBackBackground}},
      {"a pass with the read-back", {Stage("A"), NotReadBack(false)}, kNone, kIdleBar,
       {"A", kStatusText, kReadyBackground}},
      {"the next job ends \"NOT READ BACK\"", {NotReadBack(true), Started()}, {true, true}, kReadyBar,
       {"DOWNLOADER READY", kStatusText, kReadyBackground}},
      {"an unshown alarm leaves the next job's label", {Stage("A"), Started()}, kBar, kReadyBar,
       {"A", kStatusText, kReadyBackground}},
  };
  // A fresh SlotLooks for each case keeps one sequence's looks from leaking into the next.
  for (const Case& c : cases) {
    SlotLooks looks;
    // Only the final step's change is kept. For "a retry over gives the stage back", this checks
    // that Retry(0, 0) touched the label, whatever the earlier retries did.
    LookChange last;
    for (const Step& step : c.steps) last = step(looks);
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(looks.bar(0), c.bar) << c.name;
    EXPECT_EQ(looks.label(0), c.label) << c.name;
    // The other slots saw nothing.
    EXPECT_EQ(looks.bar(1), kIdleBar) << c.name;
    EXPECT_EQ(looks.label(1), kEmptyLabel) << c.name;
  }
}

// Covering keeps each bar's own look aside; accepting gives those looks back and reports whether
// anything was covered.
TEST(SlotLooksTest, ARefusedImageCoversEveryBarUntilAGoodOneGivesThemBack) {
  SlotLooks looks;
  looks.JobEnded(0, JobEnd::kSucceeded, "DOWNLOAD OK");
  // Slot 0's passed look is taken before any refusal, so it can be compared once the bars are
  // given back.
  const BarLook passed = looks.bar(0);
  EXPECT_FALSE(looks.ImageAccepted());  // nothing was covered
  looks.ImageRefused(" ERR_BAD_SREC_ADDR! ");
  // A second refusal must not take the first one's text for the bars' own.
  looks.ImageRefused(" ERR_WRONG_FILE_LOAD! ");
  // After two refusals every bar shows the later text, in the failure colour and full.
  for (std::size_t i = 0; i < kConsoleSlots; ++i) {
    EXPECT_EQ(looks.bar(i), (BarLook{true, " ERR_WRONG_FILE_LOAD! ", kBarFailure, 100})) << i;
  }
  // Bars were covered, so this returns true and restores slot 0's pass and the other slots' idle
  // bars, not the first refusal's text.
  EXPECT_TRUE(looks.ImageAccepted());
  EXPECT_EQ(looks.bar(0), passed);
  for (std::size_t i = 1; i < kConsoleSlots; ++i) EXPECT_EQ(looks.bar(i), kIdleBar) << i;
  // A second acceptance finds nothing left to give back.
  EXPECT_FALSE(looks.ImageAccepted());
}

}  // namespace
}  // namespace torvane::console
