#pragma once
// The arithmetic of a slot's progress bar (`CTextProgressCtrl`), whatever
// toolkit draws it: range, position, step, the filled part of a width and
// the percentage it shows when it has no text of its own.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace torvane::console {

class ProgressRange {
 public:
  // Nothing is drawn while lower >= upper. The position is cut into a new
  // range.
  void SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    if (HasRange()) pos_ = std::clamp(pos_, lower_, upper_);
  }
  int lower() const { return lower_; }
  int upper() const { return upper_; }
  bool HasRange() const { return lower_ < upper_; }

  // Each returns the position before the call. Positions are cut into the
  // range, as a progress bar cannot show less than nothing or more than all.
  int SetPos(int pos) {
    const int previous = pos_;
    pos_ = HasRange() ? std::clamp(pos, lower_, upper_) : pos;
    return previous;
  }
  int pos() const { return pos_; }
  void SetStep(int step) { step_ = step; }
  int step() const { return step_; }
  int StepIt() { return OffsetPos(step_); }
  int OffsetPos(int offset) {
    // In 64 bits so that a large offset cannot wrap past the range's far end.
    const std::int64_t target = std::int64_t{pos_} + offset;
    return SetPos(static_cast<int>(
        std::clamp<std::int64_t>(target, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
  }

  // The filled part of `width` pixels (0 without a range).
  int FilledWidth(int width) const {
    if (!HasRange()) return 0;
    return static_cast<int>((std::int64_t{pos_} - lower_) * width / (std::int64_t{upper_} - lower_));
  }
  // "37%": the filled share truncated to a whole percent (empty without a
  // range). Whole numbers: a share in floating point truncates 29 of 100 to 28%.
  std::string PercentText() const {
    if (!HasRange()) return {};
    const std::int64_t percent = (std::int64_t{pos_} - lower_) * 100 / (std::int64_t{upper_} - lower_);
    return std::to_string(percent) + "%";
  }

 private:
  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
  int step_ = 1;
};

}  // namespace torvane::console
