// The progress arithmetic both console windows draw from: the shown
// percentage, the filled width and how positions move within the range.
#include "console_core/progress_range.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace torvane::console {
namespace {

constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

TEST(ProgressRangeTest, StartsEmptyInZeroToHundredWithStepOne) {
  const ProgressRange range;
  EXPECT_EQ(range.lower(), 0);
  EXPECT_EQ(range.upper(), 100);
  EXPECT_EQ(range.pos(), 0);
  EXPECT_EQ(range.step(), 1);
  EXPECT_EQ(range.PercentText(), "0%");
  EXPECT_EQ(range.FilledWidth(200), 0);
}

TEST(ProgressRangeTest, PercentAndFilledWidthTable) {
  struct Case {
    int lower, upper, pos;
    int width;
    int filled;
    const char* percent;
  } cases[] = {
      {0, 100, 37, 200, 74, "37%"},
      // 0.29 * 100 is 28.999... in floating point.
      {0, 100, 29, 100, 29, "29%"},
      {0, 100, 29, 200, 58, "29%"},
      {0, 3, 1, 200, 66, "33%"},  // truncated, not rounded
      {10, 20, 15, 200, 100, "50%"},
      {-50, 50, 0, 200, 100, "50%"},
      {0, 100, 100, 255, 255, "100%"},
      {0, 100, 0, 200, 0, "0%"},
      // Positions are cut into the range.
      {0, 100, 150, 200, 200, "100%"},
      {0, 100, -5, 200, 0, "0%"},
      // An empty range shows nothing.
      {5, 5, 5, 200, 0, ""},
      {50, 50, 50, 200, 0, ""},
      {60, 40, 50, 200, 0, ""},
      // The widest range does not overflow.
      {kMin, kMax, kMax, 200, 200, "100%"},
      {kMin, kMax, 0, 200, 100, "50%"},
  };
  for (const Case& c : cases) {
    ProgressRange range;
    range.SetRange(c.lower, c.upper);
    range.SetPos(c.pos);
    EXPECT_EQ(range.HasRange(), c.lower < c.upper) << c.lower << ".." << c.upper;
    EXPECT_EQ(range.FilledWidth(c.width), c.filled) << c.lower << ".." << c.upper << " at " << c.pos;
    EXPECT_EQ(range.PercentText(), c.percent) << c.lower << ".." << c.upper << " at " << c.pos;
  }
}

// Every move returns the position before it and leaves the position in
// the range.
TEST(ProgressRangeTest, PositionMovesReturnThePreviousOneAndStayInTheRange) {
  struct Step {
    const char* what;
    enum { kSet, kOffset, kStepIt, kSetStep, kSetRange } op;
    int a, b;
    int returned;  // the previous position (kSet, kOffset, kStepIt)
    int pos;       // after the move
  } steps[] = {
      {"set", Step::kSet, 37, 0, 0, 37},
      {"set again", Step::kSet, 60, 0, 37, 60},
      {"back", Step::kOffset, -10, 0, 60, 50},
      {"step of 30", Step::kSetStep, 30, 0, 0, 50},
      {"step", Step::kStepIt, 0, 0, 50, 80},
      {"step cut at the top", Step::kStepIt, 0, 0, 80, 100},
      {"set above", Step::kSet, 150, 0, 100, 100},
      {"set below", Step::kSet, -5, 0, 100, 0},
      {"offset by the lowest int", Step::kOffset, kMin, 0, 0, 0},
      {"offset by the highest int does not wrap", Step::kOffset, kMax, 0, 0, 100},
      {"offset back", Step::kOffset, -30, 0, 100, 70},
      {"offset by the lowest int from inside", Step::kOffset, kMin, 0, 70, 0},
      {"set 90", Step::kSet, 90, 0, 0, 90},
      {"a smaller range cuts the position", Step::kSetRange, 0, 40, 0, 40},
      {"no range: the position is kept as set", Step::kSetRange, 60, 40, 0, 40},
      {"set outside an empty range", Step::kSet, 75, 0, 40, 75},
      {"a range again cuts it", Step::kSetRange, 0, 50, 0, 50},
  };
  ProgressRange range;
  for (const Step& s : steps) {
    switch (s.op) {
      case Step::kSet: EXPECT_EQ(range.SetPos(s.a), s.returned) << s.what; break;
      case Step::kOffset: EXPECT_EQ(range.OffsetPos(s.a), s.returned) << s.what; break;
      case Step::kStepIt: EXPECT_EQ(range.StepIt(), s.returned) << s.what; break;
      case Step::kSetStep: range.SetStep(s.a); break;
      case Step::kSetRange: range.SetRange(s.a, s.b); break;
    }
    EXPECT_EQ(range.pos(), s.pos) << s.what;
  }
  EXPECT_EQ(range.step(), 30);
}

}  // namespace
}  // namespace torvane::console
