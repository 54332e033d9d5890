#include "console_core/slot_looks.h"

#include <utility>

#include "job/slot_status.h"
#include "platform/text.h"

namespace torvane::console {

namespace {

constexpr LookChange kBar{true, false};
constexpr LookChange kLabel{false, true};

}  // namespace

LookChange SlotLooks::Clear(std::size_t i) {
  slots_[i].bar = BarLook{};
  slots_[i].label = LabelLook{};
  return {true, true};
}

LookChange SlotLooks::Failure(std::size_t i, std::string text) {
  slots_[i].bar = BarLook{true, std::move(text), kBarFailure, 100};
  return kBar;
}

void SlotLooks::ImageRefused(const std::string& text) {
  if (!image_refusal_shown_) {
    for (std::size_t i = 0; i < slots_.size(); ++i) bars_before_refusal_[i] = slots_[i].bar;
  }
  image_refusal_shown_ = true;
  for (std::size_t i = 0; i < slots_.size(); ++i) Failure(i, text);
}

bool SlotLooks::ImageAccepted() {
  // The refusal was the image's, not any job's: a slot that ran keeps its
  // own result.
  if (!image_refusal_shown_) return false;
  image_refusal_shown_ = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].bar = bars_before_refusal_[i];
  return true;
}

LookChange SlotLooks::GoPressed(std::size_t i) {
  slots_[i].label.text = "DOWNLOADER READY";
  slots_[i].label.background = kReadyBackground;
  return kLabel;
}

LookChange SlotLooks::Readied(std::size_t i) {
  slots_[i].label.background = kReadyBackground;
  return kLabel;
}

LookChange SlotLooks::PortInUse(std::size_t i) {
  slots_[i].label = LabelLook{"PORT USE !!!", kPortUseText, kPortUseBackground};
  return kLabel;
}

LookChange SlotLooks::JobStarted(std::size_t i, std::string bar_text) {
  Slot& s = slots_[i];
  s.label_before_retry.reset();
  LookChange change = kBar;
  if (s.streak_shown || s.not_read_back_shown) {
    if (s.not_read_back_shown) s.label.text = "DOWNLOADER READY";
    s.streak_shown = false;
    s.not_read_back_shown = false;
    s.label.text_colour = kStatusText;
    s.label.background = kReadyBackground;
    change.label = true;
  }
  s.bar = BarLook{true, std::move(bar_text), kBarReady, 0};
  return change;
}

LookChange SlotLooks::Progress(std::size_t i, const SlotStatus& status, std::string bar_text) {
  // Before the write step the loaders go up: their progress is not the
  // job's, and a bar never shows more than the job has done. The read-back
  // after the write fills the bar again with its own figure.
  if (status.finished || !(status.measured() || status.reading_back())) return {};
  slots_[i].bar.pos = static_cast<int>(status.bar_figure());
  slots_[i].bar.text = std::move(bar_text);
  return kBar;
}

LookChange SlotLooks::StageStarted(std::size_t i, std::string stage) {
  slots_[i].label_before_retry.reset();
  slots_[i].label.text = std::move(stage);
  return kLabel;
}

LookChange SlotLooks::NvmPhase(std::size_t i, std::string stage) {
  StageStarted(i, std::move(stage));
  slots_[i].label.background = kNvmBackground;
  return kLabel;
}

LookChange SlotLooks::Retry(std::size_t i, std::uint32_t attempt, std::uint32_t attempts) {
  Slot& s = slots_[i];
  if (attempt == 0) {
    if (!s.label_before_retry) return {};
    s.label.text = *std::exchange(s.label_before_retry, std::nullopt);
    return kLabel;
  }
  if (!s.label_before_retry) s.label_before_retry = s.label.text;
  s.label.text = Format(" RETRY %u/%u ", static_cast<unsigned>(attempt), static_cast<unsigned>(attempts));
  return kLabel;
}

LookChange SlotLooks::JobEnded(std::size_t i, JobEnd end, std::string bar_text) {
  Rgb colour = kBarFailure;
  if (end == JobEnd::kSucceeded) colour = kBarSuccess;
  if (end == JobEnd::kCancelled) colour = kBarCancelled;
  slots_[i].bar = BarLook{true, std::move(bar_text), colour, 100};
  return kBar;
}

LookChange SlotLooks::Streak(std::size_t i, bool raise, std::uint32_t streak) {
  Slot& s = slots_[i];
  if (raise) {
    s.streak_shown = true;
    s.label = LabelLook{Format("%u FAILURES IN A ROW", static_cast<unsigned>(streak)), kStreakText, kStreakBackground};
    return kLabel;
  }
  // A pass ends the streak; the label keeps its text and loses the alarm's colours.
  if (!s.streak_shown || streak != 0) return {};
  s.streak_shown = false;
  s.label.text_colour = kStatusText;
  s.label.background = kReadyBackground;
  return kLabel;
}

LookChange SlotLooks::NotReadBack(std::size_t i, bool passed_without_read_back) {
  // The bar keeps "DOWNLOAD OK"; the label beside it says that nobody
  // compared the flash with the image.
  if (!passed_without_read_back) return {};
  slots_[i].not_read_back_shown = true;
  slots_[i].label = LabelLook{torvane::kNotReadBackText, kNotReadBackTextColour, kNotReadBackBackground};
  return kLabel;
}

}  // namespace torvane::console
