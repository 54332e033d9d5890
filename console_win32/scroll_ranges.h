#pragma once
// The arithmetic of the scrolling dialog frame (scroll_dialog.h), apart from
// any window: how far the contents may scroll at a window size, and where a
// scroll bar request takes the position.

namespace torvane::console::win32 {

inline constexpr int kHorizontalUnit = 8;  // pixels per horizontal scroll unit
inline constexpr int kVerticalUnit = 4;    // pixels per vertical scroll unit
inline constexpr int kHorizontalPage = 8;  // units per horizontal page

struct ScrollExtent {
  int width = 0;
  int height = 0;
};

struct ScrollRanges {
  int h_max = 0;  // horizontal positions 0..h_max
  int v_max = 0;
  bool h_bar = false;  // the bar shows: its range is not empty
  bool v_bar = false;
  int v_page = 1;      // units of a vertical page: v_max, at least 1
  bool grip = false;   // the size grip shows
};

// The ranges for a window whose client, without scroll bars, is `bare`,
// holding a layout of `full`. A bar shows while its maximum is at least 1;
// a bar that shows takes its breadth (`v_bar_width`, `h_bar_height`) from
// the client, which may call up the other bar in turn: the rule is applied
// until it settles, so a window size always gives the same ranges. The grip
// shows when nothing can scroll and the window is not maximised.
ScrollRanges ComputeScrollRanges(ScrollExtent full, ScrollExtent bare, int v_bar_width, int h_bar_height,
                                 bool maximised);

// Where a scroll bar request (`code`: SB_LINELEFT/SB_LINEUP ... SB_RIGHT/
// SB_BOTTOM) takes position `pos` of 0..`max`: a line is 1, a page `page`,
// SB_THUMBTRACK and SB_THUMBPOSITION go to `thumb`; the result is kept in
// 0..max; any other code keeps `pos`.
int ScrollTarget(int code, int thumb, int pos, int max, int page);

}  // namespace torvane::console::win32
