/*
 * A static text window that draws itself. WindowProc creates the CLabel on WM_NCCREATE, keeps it
 * in GWLP_USERDATA, deletes it on WM_NCDESTROY and passes every other message to Handle. The
 * setters change the text, colours, LOGFONT, flash or link state, and most of them call Redraw,
 * which repaints at once when a window exists. RebuildFont turns logfont_ into font_ after each
 * font change. Paint fills the background and centres the text down. Handle sends WM_PAINT through
 * PaintOffscreen, and during a flash it toggles flash_hidden_ on a timer.
 */
#include "console_win32/CLabel/label.h"

#include <shellapi.h>

#include <algorithm>

#include "console_win32/dpi.h"
#include "console_win32/offscreen_paint.h"

namespace torvane::console::win32 {

namespace {

// This is half a flash cycle: the hidden half and the shown half each last this long, so a full
// blink takes 1 s.
constexpr UINT kFlashPeriodMs = 500;
constexpr UINT_PTR kFlashTimer = 1;

}  // namespace

bool CLabel::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // If the class is already registered, GetClassInfoExW succeeds and this returns true without
  // registering it again.
  if (GetClassInfoExW(instance, kClassName, &wc)) return true;
  wc.lpfnWndProc = &CLabel::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

CLabel* CLabel::FromWindow(HWND window) {
  wchar_t name[64] = {};
  // Checking the class name keeps the user data of a window of another class from being read as a
  // CLabel pointer.
  if (window == nullptr || GetClassNameW(window, name, 64) == 0 || lstrcmpW(name, kClassName) != 0) return nullptr;
  return reinterpret_cast<CLabel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

CLabel::CLabel()
    : text_colour_(GetSysColor(COLOR_WINDOWTEXT)),
      bk_colour_(GetSysColor(COLOR_BTNFACE)),
      dpi_(kBaseDpi),
      logfont_(MessageFont(kBaseDpi)),
      link_cursor_(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND))) {
  // This builds font_ from the 96-DPI message font. WindowProc rebuilds it at the window's DPI
  // when the window is created.
  RebuildFont();
}

CLabel::~CLabel() {
  if (font_ != nullptr) DeleteObject(font_);
}

void CLabel::SetText(const std::wstring& text) {
  // Setting the same text again returns here, so repeated status updates and echoed WM_SETTEXT
  // messages cause no repaint.
  if (text == text_) return;
  text_ = text;
  // The system's copy too: GetWindowText from another process reads it.
  if (window_ != nullptr) DefWindowProcW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.c_str()));
  Redraw();
}

void CLabel::SetTextColor(COLORREF colour) {
  text_colour_ = colour;
  Redraw();
}

void CLabel::SetBkColor(COLORREF colour) { bk_colour_ = colour; }

void CLabel::SetFontBold(bool bold) {
  logfont_.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  RebuildFont();
}

void CLabel::SetFontSize(int size) {
  size96_ = size;
  RebuildFont();
}

void CLabel::SetFontItalic(bool italic) {
  logfont_.lfItalic = italic ? TRUE : FALSE;
  RebuildFont();
}

void CLabel::SetFontUnderline(bool underline) {
  logfont_.lfUnderline = underline ? TRUE : FALSE;
  RebuildFont();
}

void CLabel::SetFontName(const std::wstring& face) {
  // A face name longer than LF_FACESIZE - 1 characters is cut, so the terminating null always fits
  // in lfFaceName.
  const std::size_t n = std::min(face.size(), static_cast<std::size_t>(LF_FACESIZE - 1));
  std::copy_n(face.c_str(), n, logfont_.lfFaceName);
  logfont_.lfFaceName[n] = L'\0';
  RebuildFont();
}

void CLabel::SetDpi(UINT dpi) {
  // With no explicit size, the current height is rescaled by the ratio of the new DPI to the old.
  // For example, -12 at 96 DPI becomes -18 at 144 DPI.
  if (size96_ == 0) logfont_.lfHeight = MulDiv(logfont_.lfHeight, static_cast<int>(dpi), static_cast<int>(dpi_));
  dpi_ = dpi;
  RebuildFont();
}

void CLabel::RebuildFont() {
  // An explicit size is worked out again from size96_ on every rebuild. For example, size 16 at
  // 120 DPI gives -20; the negative value asks for character height rather than cell height.
  if (size96_ != 0) logfont_.lfHeight = -Scale(size96_, dpi_);
  HFONT font = CreateFontIndirectW(&logfont_);
  // If the new font cannot be created, the old font_ stays in use and nothing is repainted.
  if (font == nullptr) return;
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  Redraw();
}

void CLabel::SetStyleBit(int index, LONG_PTR bit, bool on) {
  if (window_ == nullptr) return;
  const LONG_PTR style = GetWindowLongPtrW(window_, index);
  SetWindowLongPtrW(window_, index, on ? (style | bit) : (style & ~bit));
  // SWP_FRAMECHANGED makes the system recompute the non-client area, so the edge or border that
  // was added or removed actually shows.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  Redraw();
}

void CLabel::SetSunken(bool sunken) { SetStyleBit(GWL_EXSTYLE, WS_EX_STATICEDGE, sunken); }

void CLabel::SetBorder(bool border) { SetStyleBit(GWL_STYLE, WS_BORDER, border); }

void CLabel::FlashText(bool on) { SetFlash(Flash::kText, on); }

void CLabel::FlashBackground(bool on) { SetFlash(Flash::kBackground, on); }

void CLabel::SetFlash(Flash flash, bool on) {
  if (on) {
    flash_ = flash;
    // Turning a mode on replaces whichever mode was flashing before, since flash_ holds only one
    // kind. Without a window the mode is recorded, but there is no timer to drive the blink.
    if (window_ != nullptr) SetTimer(window_, kFlashTimer, kFlashPeriodMs, nullptr);
  } else if (flash_ == flash) {
    flash_ = Flash::kNone;
    if (window_ != nullptr) KillTimer(window_, kFlashTimer);
  } else {
    return;
  }
  // After every change, the flashing part starts in its shown half.
  flash_hidden_ = false;
  Redraw();
}

void CLabel::SetLink(bool on, const std::wstring& url) {
  link_ = on;
  link_url_ = url;
}

void CLabel::SetLinkCursor(HCURSOR cursor) { link_cursor_ = cursor; }

void CLabel::Redraw() const {
  if (window_ != nullptr) RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CLabel::Paint(HDC dc, const RECT& rect) const {
  // In the background's hidden half, the button face colour is painted in place of bk_colour_.
  const bool background_hidden = flash_ == Flash::kBackground && flash_hidden_;
  HBRUSH brush = CreateSolidBrush(background_hidden ? GetSysColor(COLOR_BTNFACE) : bk_colour_);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
  // During the text's hidden half, or when there is no text, only the background is painted.
  if ((flash_ == Flash::kText && flash_hidden_) || text_.empty()) return;

  HGDIOBJ old_font = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, text_colour_);
  // A status text is one line: it is centred and, should the font be wider
  // than the label, cut at both ends rather than broken onto a second line
  // the label has no room for. Texts with line breaks wrap.
  const bool one_line = text_.find(L'\n') == std::wstring::npos;
  const UINT flags = align_ | DT_NOPREFIX | (one_line ? DT_SINGLELINE : DT_WORDBREAK);
  RECT measured = rect;
  // DT_CALCRECT only measures: it sets measured to the text's bounds without drawing, so the
  // height left over can be split above and below.
  DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &measured, flags | DT_CALCRECT);
  RECT target = rect;
  const int spare = (rect.bottom - rect.top) - (measured.bottom - measured.top);
  // For example, a 40-pixel label with 16-pixel text moves its top down by 12. Text taller than
  // the label starts at the top and is clipped at the bottom.
  if (spare > 0) target.top += spare / 2;
  DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &target, flags);
  SelectObject(dc, old_font);
}

LRESULT CALLBACK CLabel::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // Messages that arrive before WM_NCCREATE find no user data and go to DefWindowProcW below.
    auto* label = new CLabel;
    label->window_ = window;
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // lpszName can be a resource ordinal rather than a string, so only a real string is copied.
    if (create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName)) label->text_ = create->lpszName;
    if ((create->style & SS_TYPEMASK) == SS_CENTER) label->align_ = DT_CENTER;
    if ((create->style & SS_TYPEMASK) == SS_RIGHT) label->align_ = DT_RIGHT;
    label->dpi_ = DpiOf(window);
    label->logfont_ = MessageFont(label->dpi_);
    label->RebuildFont();
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(label));
  }
  auto* label = reinterpret_cast<CLabel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (label == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The user data is cleared before the delete, so any later message finds null instead of a
    // freed label.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    label->window_ = nullptr;
    delete label;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return label->Handle(message, wparam, lparam);
}

LRESULT CLabel::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintOffscreen(window_, [this](HDC dc, const RECT& rect) { Paint(dc, rect); });
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 tells the system the erase is done; Paint fills the whole rectangle itself.
      return 1;
    case WM_SETTEXT:
      SetText(lparam != 0 ? reinterpret_cast<const wchar_t*>(lparam) : L"");
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text_.size());
    case WM_GETTEXT: {
      if (wparam == 0 || lparam == 0) return 0;
      // wparam is the buffer size in characters, including the null. For example, a buffer of 5
      // receives 4 characters and a null, and the return value is 4.
      const std::size_t n = std::min(text_.size(), static_cast<std::size_t>(wparam) - 1);
      auto* out = reinterpret_cast<wchar_t*>(lparam);
      std::copy_n(text_.c_str(), n, out);
      out[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_SETFONT:
      // A font sent with WM_SETFONT is ignored and does not replace font_.
      return 0;
    case WM_TIMER:
      if (wparam == kFlashTimer) {
        flash_hidden_ = !flash_hidden_;
        // This only invalidates, without an erase, so each toggle repaints at the next WM_PAINT.
        InvalidateRect(window_, nullptr, FALSE);
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // The link cursor is used only over the client area; other hit-test areas get the default
      // handling.
      if (link_ && LOWORD(lparam) == HTCLIENT && link_cursor_ != nullptr) {
        SetCursor(link_cursor_);
        return TRUE;
      }
      break;
    case WM_LBUTTONUP:
      if (link_) {
        const std::wstring& target = link_url_.empty() ? text_ : link_url_;
        ShellExecuteW(window_, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace torvane::console::win32
