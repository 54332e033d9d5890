#pragma once
// The arithmetic of the console window's scrolling frame (`ScrollDialog`),
// apart from any toolkit: how far the contents may scroll at a window size,
// and where a scroll bar's request takes the position.

namespace torvane::console {

inline constexpr int kHorizontalUnit = 8;  // pixels per horizontal scroll unit
inline constexpr int kVerticalUnit = 4;    // pixels per vertical scroll unit
inline constexpr int kHorizontalPage = 8;  // units per horizontal page
inline constexpr int kSizeGripId = 0xEA20;

// What a scroll bar asks for; each name serves both directions.
enum ScrollAction {
  kLineLeft,
  kLineUp = kLineLeft,
  kLineRight,
  kLineDown = kLineRight,
  kPageLeft,
  kPageUp = kPageLeft,
  kPageRight,
  kPageDown = kPageRight,
  kThumbTrack,  // to the position given as `thumb`
  kLeftEnd,
  kTop = kLeftEnd,
  kRightEnd,
  kBottom = kRightEnd,
};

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

// Where `action` takes position `pos` of 0..`max`: a line is 1, a page
// `page`, kThumbTrack goes to `thumb`; the result is kept in 0..max.
int ScrollTarget(ScrollAction action, int thumb, int pos, int max, int page);

}  // namespace torvane::console
