/*
 * Implements the control both as a plain object and as a window class. WindowProc creates one
 * CTextProgressCtrl for each window at WM_NCCREATE, keeps it in GWLP_USERDATA and deletes it at
 * WM_NCDESTROY. Handle turns window and progress bar messages into calls to the public setters.
 * Each setter except SetStep ends in Changed, which updates the system's copy of the shown text
 * and invalidates the window; WM_PAINT then draws Paint's output through PaintOffscreen.
 * ProgressRange supplies the clamping, the bar width and the percentage text.
 */
#include "console_win32/text_progress_ctrl.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "console_win32/offscreen_paint.h"

namespace torvane::console::win32 {

bool CTextProgressCtrl::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // A class already registered for this instance answers true at once, so Register may be called
  // more than once.
  if (GetClassInfoExW(instance, kClassName, &wc)) return true;
  wc.lpfnWndProc = &CTextProgressCtrl::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // What an empty range shows: the dialog's own face.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

CTextProgressCtrl* CTextProgressCtrl::FromWindow(HWND window) {
  wchar_t name[64] = {};
  // Checking the class name keeps another window's user data from being taken as a
  // CTextProgressCtrl.
  if (window == nullptr || GetClassNameW(window, name, 64) == 0 || lstrcmpW(name, kClassName) != 0) return nullptr;
  return reinterpret_cast<CTextProgressCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

CTextProgressCtrl::CTextProgressCtrl()
    : bar_colour_(GetSysColor(COLOR_HIGHLIGHT)),
      bg_colour_(GetSysColor(COLOR_WINDOW)),
      text_colour_(GetSysColor(COLOR_HIGHLIGHT)),
      text_bk_colour_(GetSysColor(COLOR_WINDOW)) {}

void CTextProgressCtrl::SetBarColour(COLORREF colour) {
  bar_colour_ = colour;
  Changed();
}

void CTextProgressCtrl::SetBgColour(COLORREF colour) {
  bg_colour_ = colour;
  Changed();
}

void CTextProgressCtrl::SetTextColour(COLORREF colour) {
  text_colour_ = colour;
  Changed();
}

void CTextProgressCtrl::SetTextBkColour(COLORREF colour) {
  text_bk_colour_ = colour;
  Changed();
}

void CTextProgressCtrl::SetShowText(bool show) {
  if (show == show_text_) return;
  show_text_ = show;
  Changed();
}

void CTextProgressCtrl::SetRange(int lower, int upper) {
  range_.SetRange(lower, upper);
  Changed();
}

int CTextProgressCtrl::SetPos(int pos) {
  const int previous = range_.SetPos(pos);
  Changed();
  return previous;
}

// Going through OffsetPos gives the step the same clamping and the same return value, the position
// before the step.
int CTextProgressCtrl::StepIt() { return OffsetPos(range_.step()); }

int CTextProgressCtrl::OffsetPos(int offset) {
  const int previous = range_.OffsetPos(offset);
  Changed();
  return previous;
}

void CTextProgressCtrl::SetText(const std::wstring& text) {
  if (text == text_) return;
  text_ = text;
  Changed();
}

void CTextProgressCtrl::SetFont(HFONT font) {
  font_ = font;
  Changed();
}

std::wstring CTextProgressCtrl::ShownText() const {
  if (!show_text_ || !HasRange()) return {};
  if (!text_.empty()) return text_;
  const std::string percent = range_.PercentText();
  // The percentage text is plain ASCII, so widening each char gives the same text.
  return std::wstring(percent.begin(), percent.end());
}

int CTextProgressCtrl::BarWidth(int width) const { return range_.FilledWidth(width); }

void CTextProgressCtrl::Changed() {
  // A control without a window keeps its new state but has nothing to redraw.
  if (window_ == nullptr) return;
  std::wstring shown = ShownText();
  if (shown != shown_) {
    shown_ = std::move(shown);
    // GetWindowText from another process reads this copy, not WM_GETTEXT.
    DefWindowProcW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown_.c_str()));
  }
  // Erasing is requested, but with a range WM_ERASEBKGND does nothing, and without one the class
  // brush fills the client.
  InvalidateRect(window_, nullptr, TRUE);
}

void CTextProgressCtrl::Paint(HDC dc, const RECT& rect) const {
  if (!HasRange()) return;
  const int width = rect.right - rect.left;
  RECT bar = rect;
  // The bar runs from the left edge over the filled width, and `rest` takes the remainder; either
  // part is empty at the range's ends.
  bar.right = rect.left + BarWidth(width);
  RECT rest = rect;
  rest.left = bar.right;
  HBRUSH bar_brush = CreateSolidBrush(bar_colour_);
  HBRUSH bg_brush = CreateSolidBrush(bg_colour_);
  FillRect(dc, &bar, bar_brush);
  FillRect(dc, &rest, bg_brush);
  DeleteObject(bar_brush);
  DeleteObject(bg_brush);

  const std::wstring text = ShownText();
  if (text.empty()) return;
  HGDIOBJ old_font = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  const int length = static_cast<int>(text.size());
  // The text is drawn twice across the whole rectangle, each time clipped to one part, so the
  // letters change colour exactly at the bar's edge: text_bk_colour_ over the bar and text_colour_
  // over the rest.
  for (const auto& [clip, colour] : {std::pair{bar, text_bk_colour_}, std::pair{rest, text_colour_}}) {
    // An empty part, at position lower or upper, is skipped.
    if (clip.left >= clip.right) continue;
    // SaveDC and RestoreDC undo the clip region and text colour before the other part is drawn.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    ::SetTextColor(dc, colour);
    // The text is centred in the whole rectangle each time, not in the clipped part, so both
    // drawings line up; DrawTextW gets a copy of it.
    RECT all = rect;
    DrawTextW(dc, text.c_str(), length, &all, flags);
    RestoreDC(dc, saved);
  }
  SelectObject(dc, old_font);
}

LRESULT CALLBACK CTextProgressCtrl::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* bar = new CTextProgressCtrl;
    bar->window_ = window;
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // The creation text becomes the control's own text; a resource ordinal in its place is
    // ignored.
    if (create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName)) bar->text_ = create->lpszName;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bar));
    const LRESULT created = DefWindowProcW(window, message, wparam, lparam);
    // Runs after the default handling, which has stored the creation text as the window text, so
    // that copy is brought to the text that is shown.
    bar->Changed();
    return created;
  }
  auto* bar = reinterpret_cast<CTextProgressCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE find no object and get default handling.
  if (bar == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The slot is cleared before the delete, so any later message takes the path with no object.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete bar;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return bar->Handle(message, wparam, lparam);
}

LRESULT CTextProgressCtrl::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      // With an empty range, default handling validates the window and the class brush shows.
      if (!HasRange()) break;  // the class brush shows: nothing painted
      PaintOffscreen(window_, [this](HDC dc, const RECT& rect) { Paint(dc, rect); });
      return 0;
    case WM_ERASEBKGND:
      if (!HasRange()) break;
      // Returning 1 claims the erase; the off-screen paint covers the whole client anyway.
      return 1;
    case WM_SETTEXT:
      // A null text counts as empty, which brings back the percentage.
      SetText(lparam != 0 ? reinterpret_cast<const wchar_t*>(lparam) : L"");
      return TRUE;
    case WM_GETTEXTLENGTH:
      // Length and text both report ShownText, not text_, so a reader also sees the percentage.
      return static_cast<LRESULT>(ShownText().size());
    case WM_GETTEXT: {
      if (wparam == 0 || lparam == 0) return 0;
      const std::wstring shown = ShownText();
      // wparam is the buffer size in characters, terminator included: with a buffer of 4, the text
      // "37%" fits exactly, and longer text is cut to 3 characters.
      const std::size_t n = std::min(shown.size(), static_cast<std::size_t>(wparam) - 1);
      auto* out = reinterpret_cast<wchar_t*>(lparam);
      std::copy_n(shown.c_str(), n, out);
      out[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(wparam));
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case PBM_SETRANGE32: {
      // The old bounds are packed with lower in the low word and upper in the high word.
      const LRESULT previous = MAKELRESULT(static_cast<WORD>(range_.lower()), static_cast<WORD>(range_.upper()));
      SetRange(static_cast<int>(wparam), static_cast<int>(lparam));
      return previous;
    }
    case PBM_GETRANGE: {
      if (lparam != 0) {
        auto* range = reinterpret_cast<PBRANGE*>(lparam);
        range->iLow = range_.lower();
        range->iHigh = range_.upper();
      }
      // A non-zero wparam asks for the lower bound and zero asks for the upper one.
      return wparam != 0 ? range_.lower() : range_.upper();
    }
    case PBM_SETPOS:
      return SetPos(static_cast<int>(wparam));
    case PBM_GETPOS:
      return range_.pos();
    case PBM_DELTAPOS:
      return OffsetPos(static_cast<int>(wparam));
    case PBM_SETSTEP: {
      const int previous = range_.step();
      // The step does not change what is shown, so nothing is redrawn.
      range_.SetStep(static_cast<int>(wparam));
      return previous;
    }
    case PBM_STEPIT:
      return StepIt();
    case PBM_SETBARCOLOR: {
      const COLORREF previous = bar_colour_;
      SetBarColour(static_cast<COLORREF>(lparam));
      return static_cast<LRESULT>(previous);
    }
    case PBM_SETBKCOLOR: {
      const COLORREF previous = bg_colour_;
      SetBgColour(static_cast<COLORREF>(lparam));
      return static_cast<LRESULT>(previous);
    }
    default:
      break;
  }
  // Unhandled messages, and the paint messages while the range is empty, get default handling.
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace torvane::console::win32
