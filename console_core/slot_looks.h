#pragma once
// What each slot's progress bar and status label show, and what they keep
// of the jobs before: the streak alarm's and "NOT READ BACK"'s colours, the
// label's text under a retry, the bars under a refused image. Every change
// says which of the two controls changed; the session shows those through
// the window (ConsoleHost::SetBar, SetStatus), in the order it calls these.
//
// No window, no model: the caller passes the slot model's texts and facts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console_core/console_host.h"
#include "console_core/control_ids.h"
#include "platform/console_sink.h"

namespace torvane {
struct SlotStatus;
}

namespace torvane::console {

// Which of a slot's two controls a change touched.
struct LookChange {
  bool bar = false;
  bool label = false;
  friend bool operator==(const LookChange&, const LookChange&) = default;
};

class SlotLooks {
 public:
  // Slots by index, 0..kConsoleSlots-1.
  const BarLook& bar(std::size_t i) const { return slots_[i].bar; }
  const LabelLook& label(std::size_t i) const { return slots_[i].label; }

  // Start-up: an idle bar without text, an empty label.
  LookChange Clear(std::size_t i);
  // A failure that is no job's (a refused preparation): the bar says it.
  LookChange Failure(std::size_t i, std::string text);
  // A refused OPEN: every bar says why, until the next good file puts back
  // what they showed before the first refusal.
  void ImageRefused(const std::string& text);
  // True when the bars came back (a refusal was shown).
  bool ImageAccepted();

  // GOn pressed: "DOWNLOADER READY" on the ready background.
  LookChange GoPressed(std::size_t i);
  // "Download All" readies every slot's label (its text stays).
  LookChange Readied(std::size_t i);
  // A port checked in Auto mode: "PORT USE !!!".
  LookChange PortInUse(std::size_t i);

  // A job started: the bar shows `bar_text` from 0; the streak alarm and
  // "NOT READ BACK" speak of the jobs before, so their colours end (the
  // label keeps the alarm's text, "NOT READ BACK" becomes "DOWNLOADER READY").
  LookChange JobStarted(std::size_t i, std::string bar_text);
  // The job's progress: the bar moves only while its figure is the image's
  // and the job has not finished.
  LookChange Progress(std::size_t i, const SlotStatus& status, std::string bar_text);
  // The label says the stage; an NVM phase on its own background.
  LookChange StageStarted(std::size_t i, std::string stage);
  LookChange NvmPhase(std::size_t i, std::string stage);
  // A step tried again: " RETRY 2/5 " while `attempt` is not 0; attempt 0
  // gives back the text the retry took (nothing when none did).
  LookChange Retry(std::size_t i, std::uint32_t attempt, std::uint32_t attempts);

  // A job's end, in three steps the session takes in this order: the bar
  // full in the end's colour; the streak alarm raised (`raise`, with the
  // streak now `streak`) or, after a pass (streak 0), its colours ended;
  // "NOT READ BACK" when the job passed without comparing the flash.
  LookChange JobEnded(std::size_t i, JobEnd end, std::string bar_text);
  LookChange Streak(std::size_t i, bool raise, std::uint32_t streak);
  LookChange NotReadBack(std::size_t i, bool passed_without_read_back);

 private:
  struct Slot {
    BarLook bar;
    LabelLook label;
    bool streak_shown = false;
    bool not_read_back_shown = false;
    // The label's text before a retry took it.
    std::optional<std::string> label_before_retry;
  };
  std::array<Slot, kConsoleSlots> slots_{};
  bool image_refusal_shown_ = false;
  std::array<BarLook, kConsoleSlots> bars_before_refusal_{};
};

}  // namespace torvane::console
