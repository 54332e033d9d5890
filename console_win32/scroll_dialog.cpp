/*
 * InitScrollDialog takes the layout size and turns the dialog into a resizable window. After that,
 * ScrollFrameMessage sends WM_SIZE to OnSize and the scroll messages to OnScroll. OnSize first
 * brings the contents back to the origin and only then recomputes the ranges with
 * ComputeScrollRanges, so h_pos_ and v_pos_ are zero whenever the ranges change. Positions are
 * kept in scroll units, and ScrollContents turns them into pixels when it moves the children.
 */
#include "console_win32/scroll_dialog.h"

#include <algorithm>

#include "console_win32/dpi.h"

namespace torvane::console::win32 {

namespace {

ScrollExtent ClientOf(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// `max` positions with a thumb as long as the `visible` units: the range
// runs to max + visible - 1, so the last position is still `max`.
void SetBar(HWND window, int bar, int max, int visible, int pos) {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // A max of 0 leaves nMax and nPage at 0, an empty range that hides the bar. With max 10 and 5
  // visible units, nMax is 14 and the page is 5, so the thumb stops at 14 - 5 + 1 = 10.
  if (max > 0) {
    const int page = std::max(visible, 1);
    info.nMax = max + page - 1;
    info.nPage = static_cast<UINT>(page);
    info.nPos = pos;
  }
  SetScrollInfo(window, bar, &info, TRUE);
}

}  // namespace

void ScrollDialog::InitScrollDialog(HWND window) {
  frame_ = window;
  h_pos_ = 0;
  v_pos_ = 0;
  // The client as it is now becomes the full layout size, so the children must already be in place
  // at their layout positions.
  full_ = ClientOf(window);
  initialised_ = true;

  const UINT dpi = DpiOf(window);
  // The grip is created only on the first call and without WS_VISIBLE; UpdateGrip decides when it
  // shows.
  if (grip_ == nullptr) {
    const int w = SystemMetric(SM_CXVSCROLL, dpi);
    const int h = SystemMetric(SM_CYHSCROLL, dpi);
    grip_ = CreateWindowExW(0, L"SCROLLBAR", nullptr,
                            WS_CHILD | WS_CLIPSIBLINGS | SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN,
                            full_.width - w, full_.height - h, w, h, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSizeGripId)),
                            reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), nullptr);
  }

  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  style &= ~static_cast<LONG_PTR>(WS_POPUP);
  style |= WS_OVERLAPPEDWINDOW;
  SetWindowLongPtrW(window, GWL_STYLE, style);
  LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  ex_style &= ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME);
  SetWindowLongPtrW(window, GWL_EXSTYLE, ex_style);
  // The sizing border is wider than the dialog frame: the window grows so
  // that its client still holds the whole layout.
  RECT outer{0, 0, full_.width, full_.height};
  AdjustWindowRectForDpi(&outer, static_cast<DWORD>(style), static_cast<DWORD>(ex_style), dpi);
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  OnSize();
}

bool ScrollDialog::ScrollFrameMessage(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_SIZE:
      // A minimised window has an empty client, so that size leaves the ranges as they were.
      if (wparam != SIZE_MINIMIZED) OnSize();
      return true;
    case WM_HSCROLL:
      OnScroll(SB_HORZ, LOWORD(wparam));
      return true;
    case WM_VSCROLL:
      OnScroll(SB_VERT, LOWORD(wparam));
      return true;
    default:
      return false;
  }
}

void ScrollDialog::ScrollContents(int dx_units, int dy_units) {
  if (dx_units == 0 && dy_units == 0) return;
  // Units become pixels here (8 across, 4 down); SW_SCROLLCHILDREN moves the child windows by the
  // same amount, and a positive delta moves the contents right or down.
  ScrollWindowEx(frame_, dx_units * kHorizontalUnit, dy_units * kVerticalUnit, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

void ScrollDialog::ScrollToOrigin() {
  if (frame_ == nullptr) return;
  // Scrolling by the current positions undoes the offset: at h_pos_ 3 the children move 24 pixels
  // to the right.
  ScrollContents(h_pos_, v_pos_);
  h_pos_ = 0;
  v_pos_ = 0;
  SetScrollPos(frame_, SB_HORZ, 0, TRUE);
  SetScrollPos(frame_, SB_VERT, 0, TRUE);
}

void ScrollDialog::SetFullLayoutSize(ScrollExtent full) { full_ = full; }

void ScrollDialog::OnSize() {
  // Showing or hiding a bar resizes the client and comes back here; the
  // outer call has already settled both bars.
  if (!initialised_ || in_size_) return;
  in_size_ = true;
  // The ranges are worked out for contents at the origin, so the old offset is undone first.
  ScrollToOrigin();

  const UINT dpi = DpiOf(frame_);
  const int v_bar_width = SystemMetric(SM_CXVSCROLL, dpi);
  const int h_bar_height = SystemMetric(SM_CYHSCROLL, dpi);
  ScrollExtent bare = ClientOf(frame_);
  const LONG_PTR style = GetWindowLongPtrW(frame_, GWL_STYLE);
  // Adds back the breadth of any bar that shows now, which gives the client without bars that
  // ComputeScrollRanges expects as `bare`.
  if ((style & WS_VSCROLL) != 0) bare.width += v_bar_width;
  if ((style & WS_HSCROLL) != 0) bare.height += h_bar_height;
  ranges_ = ComputeScrollRanges(full_, bare, v_bar_width, h_bar_height, IsZoomed(frame_) != FALSE);

  // The client left after the chosen bars take their breadth, in whole units, sets the thumb size;
  // for example, 300 pixels high gives a 75-unit page.
  const int client_width = bare.width - (ranges_.v_bar ? v_bar_width : 0);
  const int client_height = bare.height - (ranges_.h_bar ? h_bar_height : 0);
  SetBar(frame_, SB_HORZ, ranges_.h_max, client_width / kHorizontalUnit, 0);
  SetBar(frame_, SB_VERT, ranges_.v_max, client_height / kVerticalUnit, 0);
  UpdateGrip();
  in_size_ = false;
}

void ScrollDialog::UpdateGrip() {
  if (grip_ == nullptr) return;
  const bool maximised = IsZoomed(frame_) != FALSE;
  // A maximised window's grip is not moved; the ranges give no grip then, so the call below hides
  // it.
  if (!maximised) {
    const UINT dpi = DpiOf(frame_);
    const int w = SystemMetric(SM_CXVSCROLL, dpi);
    const int h = SystemMetric(SM_CYHSCROLL, dpi);
    const ScrollExtent client = ClientOf(frame_);
    // HWND_TOP keeps the grip above any child that shares its corner.
    SetWindowPos(grip_, HWND_TOP, client.width - w, client.height - h, w, h, SWP_NOACTIVATE);
  }
  ShowWindow(grip_, ranges_.grip ? SW_SHOWNA : SW_HIDE);
}

int ScrollTargetOfCode(int code, int thumb, int pos, int max, int page) {
  // SB_LINEUP and SB_TOP have the same values as SB_LINELEFT and SB_LEFT, so these cases also
  // serve the vertical bar.
  ScrollAction action = kLineLeft;
  switch (code) {
    case SB_LINELEFT: action = kLineLeft; break;
    case SB_LINERIGHT: action = kLineRight; break;
    case SB_PAGELEFT: action = kPageLeft; break;
    case SB_PAGERIGHT: action = kPageRight; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: action = kThumbTrack; break;
    case SB_LEFT: action = kLeftEnd; break;
    case SB_RIGHT: action = kRightEnd; break;
    default: return pos;
  }
  return ScrollTarget(action, thumb, pos, max, page);
}

void ScrollDialog::OnScroll(int bar, int code) {
  if (!initialised_) return;
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  // SIF_TRACKPOS gives the thumb's live position as a full int, rather than the 16-bit value in
  // the message.
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(frame_, bar, &info);
  if (bar == SB_HORZ) {
    const int target = ScrollTargetOfCode(code, info.nTrackPos, h_pos_, ranges_.h_max, kHorizontalPage);
    // When nothing changes, as for SB_ENDSCROLL, nothing is scrolled.
    if (target == h_pos_) return;
    // The contents move opposite to the position: going from 2 to 5 scrolls by -3 units, which is
    // 24 pixels to the left.
    ScrollContents(h_pos_ - target, 0);
    h_pos_ = target;
    SetScrollPos(frame_, SB_HORZ, h_pos_, TRUE);
  } else {
    // The horizontal page is the fixed kHorizontalPage, while the vertical page comes from the
    // computed ranges.
    const int target = ScrollTargetOfCode(code, info.nTrackPos, v_pos_, ranges_.v_max, ranges_.v_page);
    if (target == v_pos_) return;
    ScrollContents(0, v_pos_ - target);
    v_pos_ = target;
    SetScrollPos(frame_, SB_VERT, v_pos_, TRUE);
  }
}

}  // namespace torvane::console::win32
