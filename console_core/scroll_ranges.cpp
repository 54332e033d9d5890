#include "console_core/scroll_ranges.h"

#include <algorithm>

namespace torvane::console {

ScrollRanges ComputeScrollRanges(ScrollExtent full, ScrollExtent bare, int v_bar_width, int h_bar_height,
                                 bool maximised) {
  // A bar only ever takes room away, so the maxima only grow while bars are
  // added: this ends after both bars at the most.
  ScrollRanges r;
  for (;;) {
    const int client_width = bare.width - (r.v_bar ? v_bar_width : 0);
    const int client_height = bare.height - (r.h_bar ? h_bar_height : 0);
    r.h_max = std::max(0, (full.width - client_width) / kHorizontalUnit);
    r.v_max = std::max(0, (full.height - client_height) / kVerticalUnit);
    if ((r.h_max > 0) == r.h_bar && (r.v_max > 0) == r.v_bar) break;
    r.h_bar = r.h_max > 0;
    r.v_bar = r.v_max > 0;
  }
  r.v_page = std::max(r.v_max, 1);
  r.grip = r.h_max < 1 && r.v_max < 1 && !maximised;
  return r;
}

int ScrollTarget(ScrollAction action, int thumb, int pos, int max, int page) {
  int target = pos;
  switch (action) {
    case kLineLeft: target = pos - 1; break;
    case kLineRight: target = pos + 1; break;
    case kPageLeft: target = pos - page; break;
    case kPageRight: target = pos + page; break;
    case kThumbTrack: target = thumb; break;
    case kLeftEnd: target = 0; break;
    case kRightEnd: target = max; break;
  }
  return std::clamp(target, 0, std::max(max, 0));
}

}  // namespace torvane::console
