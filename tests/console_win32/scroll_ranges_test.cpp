#include "console_core/scroll_ranges.h"
#include "console_win32/scroll_dialog.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace torvane::console::win32 {
namespace {

constexpr ScrollExtent kFull{1200, 700};
constexpr int kBar = 17;  // a scroll bar's breadth

TEST(ScrollRangesTest, RangesAtWindowSizes) {
  struct Case {
    ScrollExtent bare;
    bool maximised;
    int h_max, v_max;
    bool h_bar, v_bar;
    int v_page;
    bool grip;
  } cases[] = {
      {{1200, 700}, false, 0, 0, false, false, 1, true},  // the full layout size
      {{1199, 700}, false, 0, 0, false, false, 1, true},  // one pixel narrower: still nothing to scroll
      {{1193, 697}, false, 0, 0, false, false, 1, true},  // 7 and 3 pixels short: less than a unit
      {{1200, 700}, true, 0, 0, false, false, 1, false},  // maximised: never the grip
      {{1600, 900}, false, 0, 0, false, false, 1, true},  // larger than the layout
      {{1200, 696}, false, 2, 5, true, true, 5, false},   // one unit down; the bars then call each other up:
                                                          // 17 px across (2 units), 4 + 17 px down (5)
      {{1192, 700}, false, 3, 4, true, true, 4, false},   // one unit across calls up the other bar
      {{1000, 500}, false, 27, 54, true, true, 54, false},
      {{1200, 400}, false, 2, 79, true, true, 79, false},
  };
  for (const Case& c : cases) {
    const ScrollRanges r = ComputeScrollRanges(kFull, c.bare, kBar, kBar, c.maximised);
    const std::string at = std::to_string(c.bare.width) + "x" + std::to_string(c.bare.height);
    EXPECT_EQ(r.h_max, c.h_max) << at;
    EXPECT_EQ(r.v_max, c.v_max) << at;
    EXPECT_EQ(r.h_bar, c.h_bar) << at;
    EXPECT_EQ(r.v_bar, c.v_bar) << at;
    EXPECT_EQ(r.v_page, c.v_page) << at;
    EXPECT_EQ(r.grip, c.grip) << at;
  }
}

TEST(ScrollRangesTest, RequestsStayWithinTheRange) {
  struct Case {
    int code, thumb, pos, max, page;
    int target;
  } cases[] = {
      {SB_LINELEFT, 0, 5, 10, 8, 4},      {SB_LINELEFT, 0, 0, 10, 8, 0},   {SB_LINERIGHT, 0, 5, 10, 8, 6},
      {SB_LINERIGHT, 0, 10, 10, 8, 10},   {SB_PAGELEFT, 0, 5, 10, 8, 0},   {SB_PAGERIGHT, 0, 1, 10, 8, 9},
      {SB_PAGERIGHT, 0, 5, 10, 8, 10},    {SB_THUMBTRACK, 7, 0, 10, 8, 7}, {SB_THUMBTRACK, 40, 0, 10, 8, 10},
      {SB_THUMBPOSITION, 3, 9, 10, 8, 3}, {SB_LEFT, 0, 6, 10, 8, 0},       {SB_RIGHT, 0, 6, 10, 8, 10},
      {SB_ENDSCROLL, 0, 6, 10, 8, 6},     {SB_LINERIGHT, 0, 0, 0, 1, 0},   {SB_PAGEDOWN, 0, 2, 54, 54, 54},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrollTargetOfCode(c.code, c.thumb, c.pos, c.max, c.page), c.target)
        << "code " << c.code << " from " << c.pos << " of 0.." << c.max;
  }
}

}  // namespace
}  // namespace torvane::console::win32
