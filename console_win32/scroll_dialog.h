#pragma once
// The console window's frame: a window laid out at one fixed size that the
// operator may shrink (or maximise) and then scroll, so that every control
// stays reachable on a small screen.
//
// The derived window creates its controls as children at their places in
// the full layout, then calls InitScrollDialog(). From then on every size
// change scrolls back to the origin and recomputes the scroll ranges in
// units of 8 pixels across and 4 pixels down (console_core/scroll_ranges.h); the scroll
// bars show only while their range is not empty, and a size grip (id
// 0xEA20) sits in the bottom-right corner only while nothing needs
// scrolling and the window is not maximised. Scrolling moves the children
// themselves, so they stay the window's direct children.

#include <windows.h>

#include "console_core/scroll_ranges.h"

namespace torvane::console::win32 {

// Where a scroll bar's notification `code` (SB_LINELEFT/SB_LINEUP ...
// SB_RIGHT/SB_BOTTOM) takes position `pos` of 0..`max`: a line is 1, a page
// `page`, SB_THUMBTRACK and SB_THUMBPOSITION go to `thumb`; any other code
// (SB_ENDSCROLL) keeps `pos`.
int ScrollTargetOfCode(int code, int thumb, int pos, int max, int page);

class ScrollDialog {
 public:

  int HorizontalMax() const { return ranges_.h_max; }
  int VerticalMax() const { return ranges_.v_max; }
  int HorizontalPos() const { return h_pos_; }
  int VerticalPos() const { return v_pos_; }
  ScrollExtent FullLayoutSize() const { return full_; }

 protected:
  ScrollDialog() = default;
  ~ScrollDialog() = default;
  ScrollDialog(const ScrollDialog&) = delete;
  ScrollDialog& operator=(const ScrollDialog&) = delete;

  // Records the client size of `window` as the full layout size, creates
  // the size grip, and turns the window from a fixed dialog frame into an
  // overlapped window with a sizing border and minimise and maximise boxes,
  // keeping the client at the full layout size.
  void InitScrollDialog(HWND window);
  bool ScrollInitialised() const { return initialised_; }

  // The frame's share of the window's messages: WM_SIZE, WM_HSCROLL and
  // WM_VSCROLL. Call it for every message after the window's own handling;
  // true when the frame took the message (its result is 0).
  bool ScrollFrameMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // Scrolls the contents back to the origin (the children at their layout
  // places), as every size change does first.
  void ScrollToOrigin();
  // The layout was laid out anew (another DPI): its new full size. The
  // contents must be at the origin.
  void SetFullLayoutSize(ScrollExtent full);
  // Recomputes the ranges for the window's present size.
  void OnSize();

 private:
  void OnScroll(int bar, int code);
  void UpdateGrip();
  void ScrollContents(int dx_units, int dy_units);

  HWND frame_ = nullptr;
  HWND grip_ = nullptr;
  bool initialised_ = false;
  bool in_size_ = false;
  ScrollExtent full_;
  ScrollRanges ranges_;
  int h_pos_ = 0;
  int v_pos_ = 0;
};

}  // namespace torvane::console::win32
