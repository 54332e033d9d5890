/*
 * Hosts the operator console in one top-level Win32 window and connects it to a ConsoleSession.
 * Create registers the window classes, creates the hidden window, builds and sizes the controls
 * for the current DPI, and only then makes the session; Startup runs the session's start-up and
 * shows the window. Clicks arrive as WM_COMMAND or WM_NOTIFY, are looked up in the click routes
 * and are delivered to the session, which drives the controls back through the ConsoleHost
 * methods. Posted work runs on the window thread when the work queue posts kWorkMessage. Timers
 * 1..kSessionTimers go to the session, and higher ids are RunLater one-shots.
 */
#include "console_win32/torvane_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <utility>

#include "console_core/click_routes.h"
#include "console_core/console_layout.h"
#include "console_core/control_ids.h"
#include "console_core/image_file_types.h"
#include "console_win32/CLabel/label.h"
#include "console_win32/dpi.h"
#include "console_win32/mode_setting_dialog.h"
#include "console_win32/profile_registry.h"
#include "console_win32/small_dialogs.h"
#include "console_win32/text_progress_ctrl.h"
#include "console_win32/wide_text.h"

namespace torvane::console::win32 {

namespace {

// Posted to the window: run the next work of the queue; end the window.
constexpr UINT kWorkMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;
// The session's timers; RunLater's one-shot timers count up from here.
constexpr UINT_PTR kSessionTimers = 2;
// Starting the RunLater ids well above kSessionTimers keeps a one-shot id out of the range that
// Handle's WM_TIMER case sends to the session.
constexpr UINT_PTR kFirstLaterTimer = 100;

// The caption of the message boxes and text questions. The main window's own title comes from
// kWindowTitle.
constexpr const wchar_t* kCaption = L"Torvane";
// The mode label, as the console has always shown it.
constexpr int kModeLabelPixels = 14;
// CreateFonts turns this into pixels with MulDiv(9, dpi, 72): lfHeight is -12 at 96 DPI and -18 at
// 144 DPI.
constexpr int kLogFontPoints = 9;
// What the model match says when no model row took the platform.
constexpr COLORREF kWarningText = RGB(176, 0, 0);

// Converts the core's Rgb into a COLORREF for the label, bar and GDI calls.
COLORREF Colour(const Rgb& c) { return RGB(c.r, c.g, c.b); }

// Clamps to what SetTimer accepts, so a zero or negative delay runs after USER_TIMER_MINIMUM.
// Clamping before the cast also means a huge count cannot wrap the UINT.
UINT TimerPeriod(std::chrono::milliseconds period) {
  return static_cast<UINT>(std::clamp<long long>(period.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
}

// Puts the caret after the last character and scrolls it into view, so the newest log text is
// visible.
void ScrollToEnd(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

// Only the two radio button styles count. CheckControl uses this to decide whether sibling radios
// must be unchecked.
bool IsRadio(HWND control) {
  const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON;
}

}  // namespace

// The queue's wake lambda returns false until Create sets wake_target_, or when PostMessageW
// fails. Each successful wake becomes one kWorkMessage, and Handle answers each one with one
// RunNext.
TorvaneWindow::TorvaneWindow(HINSTANCE instance)
    : instance_(instance),
      work_([this] { return wake_target_ != nullptr && PostMessageW(wake_target_, kWorkMessage, 0, 0) != FALSE; }),
      next_later_id_(kFirstLaterTimer) {}

// DestroyWindow runs WM_DESTROY (so OnDestroy drops the session) and WM_NCDESTROY, which nulls
// window_. The fonts are deleted only after that, when no control can still be using them.
TorvaneWindow::~TorvaneWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
  for (HFONT font : {font_, bold_font_, log_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

bool TorvaneWindow::Create(ConsoleSession::Options options) {
  if (!CLabel::Register(instance_) || !CTextProgressCtrl::Register(instance_)) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // The class is registered only if it is not already there, so a second window in the same
  // instance reuses it rather than failing in RegisterClassExW.
  if (!GetClassInfoExW(instance_, kClassName, &wc)) {
    wc.lpfnWndProc = &TorvaneWindow::WindowProc;
    wc.hInstance = instance_;
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0) return false;
  }

  // A fixed dialog frame until the scroll frame makes it a sizeable window.
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;
  const std::wstring title = Widen(kWindowTitle);
  // Passing `this` as the create parameter lets WindowProc bind the object at WM_NCCREATE, so
  // window_ is already set when this call returns. The initial size is replaced below once the DPI
  // is known.
  if (CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, 0, 0, 640, 480, nullptr, nullptr, instance_, this) ==
      nullptr) {
    return false;
  }
  // Set before the session exists, so no other thread can read wake_target_ while it changes.
  wake_target_ = window_;
  // Read first, because CreateFonts, CreateControls and the sizing below all scale by dpi_.
  dpi_ = DpiOf(window_);
  CreateFonts();
  CreateControls();
  PrepareControls();

  // The layout size is in 96-DPI pixels. It is scaled as the client area, then grown by the frame
  // that this style takes at this DPI.
  RECT outer{0, 0, Scaled(kLayoutWidth), Scaled(kLayoutHeight)};
  AdjustWindowRectForDpi(&outer, kStyle, kExStyle, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Adds the About entry to the system menu; WM_SYSCOMMAND handles it in Handle.
  HMENU system_menu = GetSystemMenu(window_, FALSE);
  AppendMenuW(system_menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(system_menu, MF_STRING, kIdAboutCommand, Widen(kAboutEntryText).c_str());

  // The session is made last, over a window whose controls already exist and are filled.
  session_ = std::make_unique<ConsoleSession>(*this, std::move(options));
  return true;
}

// If the session's start-up fails, the window is destroyed, and OnDestroy posts the quit message.
// FitToWorkArea runs before ShowWindow, so the window never appears larger than the screen.
bool TorvaneWindow::Startup(int show_command) {
  if (!session_->Startup()) {
    DestroyWindow(window_);
    return false;
  }
  InitScrollDialog(window_);
  FitToWorkArea();
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
  if (HWND first = GetNextDlgTabItem(window_, nullptr, FALSE)) SetFocus(first);
  return true;
}

// Messages for windows outside this one, such as a message box's own controls, are left alone.
// Returning true tells the loop not to dispatch the message.
bool TorvaneWindow::PreTranslate(MSG& message) {
  if (window_ == nullptr || (message.hwnd != window_ && !IsChild(window_, message.hwnd))) return false;
  const bool key = message.message == WM_KEYDOWN || message.message == WM_KEYUP;
  // Both the key messages and the WM_CHAR they produce are caught; 0x1B is the Escape character.
  const bool enter_or_escape = (key && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) ||
                               (message.message == WM_CHAR && (message.wParam == L'\r' || message.wParam == 0x1B));
  if (enter_or_escape) {
    // An open drop-down list still takes them (choose, close); nothing else
    // does, so neither closes the window nor presses a button.
    HWND focus = GetFocus();
    // 32 characters is enough to compare against "ComboBox"; a longer class name is cut short by
    // GetClassNameW and simply fails the match.
    wchar_t name[32] = {};
    if (focus != nullptr && GetClassNameW(focus, name, 32) > 0 && lstrcmpiW(name, WC_COMBOBOXW) == 0 &&
        SendMessageW(focus, CB_GETDROPPEDSTATE, 0, 0) != 0) {
      return false;
    }
    return true;
  }
  // Everything else goes to the dialog manager, which moves the focus on Tab and the arrow keys.
  return IsDialogMessageW(window_, &message) != FALSE;
}

// --- window procedure ---

LRESULT CALLBACK TorvaneWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries CREATESTRUCT. A message that arrives before it
  // finds no pointer and goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TorvaneWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TorvaneWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // WM_NCDESTROY is the last message. Clearing the pointer and window_ makes later calls,
  // including the destructor, see no window.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT TorvaneWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kWorkMessage:
      work_.RunNext();
      return 0;
    case kCloseMessage:
      DestroyWindow(window_);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // A tab change is routed by the tab control's id and delivers the newly selected tab index.
      if (header->code == TCN_SELCHANGE && session_) {
        if (const ClickRoute* route = FindClickRoute(static_cast<int>(header->idFrom))) {
          Deliver(*route, *session_, CurrentLogTab());
        }
      }
      return 0;
    }
    case WM_TIMER: {
      const UINT_PTR id = wparam;
      // Timer ids 1..kSessionTimers belong to the session. Every other id is looked up as a
      // RunLater one-shot, and unknown ids are ignored.
      if (id >= 1 && id <= kSessionTimers) {
        if (session_) session_->OnTimer();
        return 0;
      }
      auto later = later_.find(id);
      if (later != later_.end()) {
        // The timer is killed and the entry erased before the work runs, so it fires once even if
        // the work calls RunLater again. The function is moved out because erase destroys the
        // map's copy.
        KillTimer(window_, id);
        std::function<void()> work = std::move(later->second);
        later_.erase(later);
        work();
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of WM_SYSCOMMAND's wparam, so they are masked off before
      // comparing.
      if ((wparam & 0xFFF0) == static_cast<WPARAM>(kIdAboutCommand)) {
        RunAboutDialog(window_);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close box is "Exit Prog": it asks first while jobs run.
      if (session_) {
        // The session may answer later by calling CloseWindow, or it may keep the window open.
        session_->OnExitProg();
      } else {
        DestroyWindow(window_);
      }
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_ACTIVATE:
      // Remembers which child had the focus when the window is deactivated. On reactivation
      // (HIWORD zero means not minimized), the focus goes back to that child if it is still a
      // live, enabled, visible window, or else to the first tab stop.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (HIWORD(wparam) == 0) {
        HWND target = focus_ != nullptr && IsWindow(focus_) && IsWindowEnabled(focus_) && IsWindowVisible(focus_)
                          ? focus_
                          : GetNextDlgTabItem(window_, nullptr, FALSE);
        if (target != nullptr) {
          SetFocus(target);
          // Returning 0 after SetFocus keeps DefWindowProcW from moving the focus somewhere else.
          return 0;
        }
      }
      break;
    case WM_CTLCOLORSTATIC:
      // Only the model-match text gets warning colours, and only while the warning flag is set.
      // The returned system brush is shared and must not be deleted.
      if (model_match_warning_ && reinterpret_cast<HWND>(lparam) == Control(kIdModelMatch)) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, kWarningText);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_DPICHANGED:
      // HIWORD(wparam) is the new DPI, and lparam points to the rectangle the system suggests for
      // it.
      OnDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SIZE:
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The scroll frame handles sizing and scrolling; anything it does not take falls through to
      // DefWindowProcW.
      if (ScrollFrameMessage(message, wparam, lparam)) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void TorvaneWindow::OnCommand(int id, int code, HWND control) {
  // Menu and dialog-manager commands (IDOK, IDCANCEL) come without a
  // control: the console has no such command.
  if (!session_ || control == nullptr) return;
  const ClickRoute* route = FindClickRoute(id);
  if (route == nullptr) return;
  switch (route->kind) {
    case RouteKind::kPress:
      // Each route kind accepts only its own notification code, so focus or edit notifications
      // from the same control are dropped.
      if (code == BN_CLICKED) Deliver(*route, *session_, 0);
      return;
    case RouteKind::kToggle:
      // The check state is read after the click, so the value delivered is 1 for checked and 0 for
      // unchecked.
      if (code == BN_CLICKED) Deliver(*route, *session_, IsChecked(id) ? 1 : 0);
      return;
    case RouteKind::kSelect:
      // The tabs' choice comes as a notification (WM_NOTIFY).
      if (code == CBN_SELCHANGE) Deliver(*route, *session_, ComboIndex(id));
      return;
  }
}

void TorvaneWindow::OnDestroy() {
  // The session goes first: its end still reaches the controls (timers, the
  // profile) and lets go of the workers that wait for the window.
  session_.reset();
  work_.Close();
  for (const auto& [id, work] : later_) KillTimer(window_, id);
  later_.clear();
  PostQuitMessage(0);
}

void TorvaneWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // Scrolling back to the origin first lets the controls be placed at unscrolled coordinates.
  ScrollToOrigin();
  // The old fonts are kept until PlaceControls has given every control a new one, so no control is
  // left pointing at a deleted font.
  const HFONT old_fonts[] = {font_, bold_font_, log_font_};
  dpi_ = dpi;
  CreateFonts();
  PlaceControls();
  for (HFONT font : old_fonts) {
    if (font != nullptr) DeleteObject(font);
  }
  SetFullLayoutSize({Scaled(kLayoutWidth), Scaled(kLayoutHeight)});
  SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  OnSize();
}

// --- controls ---

int TorvaneWindow::Scaled(int pixels96) const { return Scale(pixels96, dpi_); }

// Creates three fonts for the current dpi_: the system message font, a bold copy of it, and a
// 9-point fixed-pitch font for the log. The caller deletes any previous set.
void TorvaneWindow::CreateFonts() {
  LOGFONTW message_font = MessageFont(dpi_);
  font_ = CreateFontIndirectW(&message_font);
  message_font.lfWeight = FW_BOLD;
  bold_font_ = CreateFontIndirectW(&message_font);
  LOGFONTW fixed{};
  // A negative height asks for the character height rather than the cell height.
  fixed.lfHeight = -MulDiv(kLogFontPoints, static_cast<int>(dpi_), 72);
  fixed.lfWeight = FW_NORMAL;
  fixed.lfCharSet = DEFAULT_CHARSET;
  fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  lstrcpynW(fixed.lfFaceName, L"Consolas", LF_FACESIZE);
  log_font_ = CreateFontIndirectW(&fixed);
}

// Controls are created at zero size and positioned by PlaceControls. A control that fails to
// create is skipped, so Control(id) later returns null for it and every host call on it does
// nothing.
void TorvaneWindow::CreateControls() {
  for (ControlSpec& spec : ConsoleLayout()) {
    HWND control = CreateWindowExW(spec.ex_style, spec.window_class, spec.text.c_str(),
                                   WS_CHILD | WS_VISIBLE | spec.style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance_, nullptr);
    if (control != nullptr) placed_.push_back(Placed{control, std::move(spec)});
  }
  // The tabs' page lies under the log view: the tab control goes below it.
  SetWindowPos(Control(kIdLogTabs), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PlaceControls();
}

// Positions and sizes every control for dpi_, then gives it a font. Labels take the DPI directly
// instead of a font, and the model match stays bold while its warning is set. PlaceLogView runs
// last because it reads the tab control's new rectangle.
void TorvaneWindow::PlaceControls() {
  for (const Placed& p : placed_) {
    const ControlSpec& s = p.spec;
    SetWindowPos(p.window, nullptr, Scaled(s.x), Scaled(s.y), Scaled(s.width), Scaled(s.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (CLabel* label = CLabel::FromWindow(p.window)) {
      label->SetDpi(dpi_);
      continue;
    }
    HFONT font = font_;
    if (s.id == kIdLogView) font = log_font_;
    if (s.id == kIdModelMatch && model_match_warning_) font = bold_font_;
    SendMessageW(p.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  PlaceLogView();
}

// Takes the tab control's screen rectangle, maps it to client coordinates, and shrinks it with
// TCM_ADJUSTRECT (FALSE) to the display area that the log view then fills.
void TorvaneWindow::PlaceLogView() {
  HWND tabs = Control(kIdLogTabs);
  HWND log = Control(kIdLogView);
  if (tabs == nullptr || log == nullptr) return;
  RECT page{};
  GetWindowRect(tabs, &page);
  MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&page), 2);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  SetWindowPos(log, nullptr, page.left, page.top, page.right - page.left, page.bottom - page.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TorvaneWindow::PrepareControls() {
  for (const ConsoleControl& c : ConsoleControls()) {
    // Each combo is filled with its starting entries, and each control marked kCheckedAtStart is
    // checked, before the session starts.
    if (c.kind == ControlKind::kCombo) SetComboItems(c.id, InitialComboEntries(c.id));
    if (c.Has(kCheckedAtStart)) CheckControl(c.id, true);
  }

  HWND tabs = Control(kIdLogTabs);
  // Tab index n-1 is slot n, so tab 0 reads "PORT 1"; CurrentLogTab returns this index.
  for (int n = 1; n <= kConsoleSlots; ++n) {
    std::wstring text = L"PORT " + std::to_wstring(n);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(n - 1), reinterpret_cast<LPARAM>(&item));
  }
  // Logs grow past the edit's default limit within a few jobs.
  SendMessageW(Control(kIdLogView), EM_SETLIMITTEXT, 0, 0);
  // Run again now that the tabs exist, because the display area TCM_ADJUSTRECT reports depends on
  // the tab row.
  PlaceLogView();

  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (CTextProgressCtrl* bar = Bar(n)) {
      bar->SetRange(kBarRangeMin, kBarRangeMax);
      bar->SetShowText(false);
      bar->SetBgColour(GetSysColor(COLOR_BTNFACE));
      bar->SetTextBkColour(Colour(kBarTextBkColour));
      bar->SetBarColour(Colour(kBarIdle));
      bar->SetTextColour(Colour(kBarTextColour));
    }
    // kSlotControlIds is zero-based, while slots are numbered from 1.
    if (CLabel* label = Label(kSlotControlIds[static_cast<std::size_t>(n - 1)].status)) {
      label->SetFontBold(kStatusFontBold);
      label->SetFontSize(kStatusFontPoints);
      label->SetTextColor(Colour(kStatusText));
      label->SetBkColor(Colour(kReadyBackground));
    }
  }
  if (CLabel* mode = Label(kIdModeLabel)) {
    mode->SetFontBold(true);
    mode->SetFontSize(kModeLabelPixels);
    mode->SetTextColor(RGB(255, 255, 255));
  }
}

// Shrinks the window to the monitor's work area if needed, then centres it. For example, a
// 1200x900 window on a 1366x728 work area becomes 1200x728 at (83, 0) relative to the work area.
void TorvaneWindow::FitToWorkArea() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& work = monitor.rcWork;
  RECT outer{};
  GetWindowRect(window_, &outer);
  const int width = std::min(outer.right - outer.left, work.right - work.left);
  const int height = std::min(outer.bottom - outer.top, work.bottom - work.top);
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns null once the window is gone, so ConsoleHost calls that come late do nothing.
HWND TorvaneWindow::Control(int id) const { return window_ != nullptr ? GetDlgItem(window_, id) : nullptr; }

CLabel* TorvaneWindow::Label(int id) const { return CLabel::FromWindow(Control(id)); }

CTextProgressCtrl* TorvaneWindow::Bar(int n) const {
  if (n < 1 || n > kConsoleSlots) return nullptr;
  return CTextProgressCtrl::FromWindow(Control(kSlotControlIds[static_cast<std::size_t>(n - 1)].progress));
}

// A hidden window makes a poor owner, so the boxes stand alone until the window shows.
HWND TorvaneWindow::Owner() const {
  return window_ != nullptr && IsWindowVisible(window_) ? window_ : nullptr;
}

// Acts only when the focus is on the control or inside it, such as the edit of a combo. It moves
// to the next tab stop, or to the window itself when there is none.
void TorvaneWindow::MoveFocusFrom(HWND control) {
  HWND focus = GetFocus();
  if (focus == nullptr || (focus != control && !IsChild(control, focus))) return;
  HWND next = GetNextDlgTabItem(window_, control, FALSE);
  SetFocus(next != nullptr && next != control ? next : window_);
}

// --- ConsoleHost: controls ---

void TorvaneWindow::ShowControl(int id, bool shown) {
  HWND control = Control(id);
  if (control == nullptr) return;
  if (!shown) MoveFocusFrom(control);
  // SW_SHOWNA shows the control without activating it.
  ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
}

void TorvaneWindow::EnableControl(int id, bool enabled) {
  HWND control = Control(id);
  if (control == nullptr) return;
  if (!enabled) MoveFocusFrom(control);
  EnableWindow(control, enabled ? TRUE : FALSE);
}

void TorvaneWindow::SetControlText(int id, const std::string& text) {
  HWND control = Control(id);
  if (control != nullptr) SetWindowTextW(control, Widen(text).c_str());
}

// BM_SETCHECK neither unchecks the other radios nor sends BN_CLICKED. So a checked radio first
// walks back to its group's WS_GROUP start (or the first sibling), then forward until the next
// group, and unchecks the other radios in between.
void TorvaneWindow::CheckControl(int id, bool checked) {
  HWND control = Control(id);
  if (control == nullptr) return;
  if (checked && IsRadio(control)) {
    // Like a click: the other radios of its group go out.
    HWND first = control;
    while ((GetWindowLongPtrW(first, GWL_STYLE) & WS_GROUP) == 0) {
      HWND previous = GetWindow(first, GW_HWNDPREV);
      if (previous == nullptr) break;
      first = previous;
    }
    for (HWND other = first; other != nullptr; other = GetWindow(other, GW_HWNDNEXT)) {
      if (other != first && (GetWindowLongPtrW(other, GWL_STYLE) & WS_GROUP) != 0) break;
      if (other != control && IsRadio(other)) SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
  }
  SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TorvaneWindow::IsChecked(int id) const {
  HWND control = Control(id);
  return control != nullptr && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// CB_RESETCONTENT also clears the selection, so the caller sets the index after the new items are
// in.
void TorvaneWindow::SetComboItems(int id, const std::vector<std::string>& items) {
  HWND combo = Control(id);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) {
    const std::wstring text = Widen(item);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

void TorvaneWindow::SetComboIndex(int id, int index) {
  HWND combo = Control(id);
  // An index of -1 clears the selection.
  if (combo != nullptr) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TorvaneWindow::ComboIndex(int id) const {
  HWND combo = Control(id);
  if (combo == nullptr) return -1;
  const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  // Returns -1 both when no item is selected and when the control does not exist.
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TorvaneWindow::SetListLines(int id, const std::vector<std::string>& lines) {
  HWND list = Control(id);
  if (list == nullptr) return;
  // Redraw is held off while the lines are replaced, and the list is invalidated afterwards,
  // because turning redraw back on does not repaint by itself.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : lines) {
    const std::wstring text = Widen(line);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

// n is the 1-based slot; an out-of-range n makes Bar return null, so nothing changes.
void TorvaneWindow::SetBar(int n, const BarLook& look) {
  CTextProgressCtrl* bar = Bar(n);
  if (bar == nullptr) return;
  bar->SetShowText(look.show_text);
  bar->SetText(Widen(look.text));
  bar->SetBarColour(Colour(look.bar_colour));
  bar->SetPos(look.pos);
}

void TorvaneWindow::SetStatus(int n, const LabelLook& look) {
  if (n < 1 || n > kConsoleSlots) return;
  CLabel* label = Label(kSlotControlIds[static_cast<std::size_t>(n - 1)].status);
  if (label == nullptr) return;
  label->SetBkColor(Colour(look.background));
  label->SetTextColor(Colour(look.text_colour));
  label->SetText(Widen(look.text));
}

void TorvaneWindow::SetModeLabel(const LabelLook& look) {
  CLabel* label = Label(kIdModeLabel);
  if (label == nullptr) return;
  label->SetBkColor(Colour(look.background));
  label->SetTextColor(Colour(look.text_colour));
  label->SetText(Widen(look.text));
}

// An empty recipe leaves just the title; otherwise the text is "title - recipe".
void TorvaneWindow::SetRecipeCaption(const std::string& text) {
  SetWindowTextW(window_, Widen(text.empty() ? std::string(kWindowTitle) : std::string(kWindowTitle) + " - " + text).c_str());
}

// The warning flag is also read by WM_CTLCOLORSTATIC for the red text and by PlaceControls, so the
// bold font survives a DPI change.
void TorvaneWindow::SetModelMatch(const std::string& text, bool warning) {
  HWND match = Control(kIdModelMatch);
  if (match == nullptr) return;
  // A name no row knows still downloads, with regions that may not protect
  // this handset: the operator must see that, not only read it.
  model_match_warning_ = warning;
  // The font is set without a redraw; the InvalidateRect below repaints once with both the new
  // font and the new colour.
  SendMessageW(match, WM_SETFONT, reinterpret_cast<WPARAM>(warning ? bold_font_ : font_), FALSE);
  SetWindowTextW(match, Widen(text).c_str());
  InvalidateRect(match, nullptr, TRUE);
}

void TorvaneWindow::SetLogText(const std::string& text) {
  HWND log = Control(kIdLogView);
  if (log == nullptr) return;
  SetWindowTextW(log, Widen(text).c_str());
  ScrollToEnd(log);
}

// Adds the line at the end of the log. The separator goes in only when the log already has text,
// so the first line has no blank line before it; FALSE makes the insertion non-undoable.
void TorvaneWindow::AppendLogLine(const std::string& line) {
  HWND log = Control(kIdLogView);
  if (log == nullptr) return;
  const int length = GetWindowTextLengthW(log);
  const std::wstring added = (length > 0 ? L"\r\n" : L"") + Widen(line);
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

int TorvaneWindow::CurrentLogTab() const {
  HWND tabs = Control(kIdLogTabs);
  if (tabs == nullptr) return 0;
  const LRESULT index = SendMessageW(tabs, TCM_GETCURSEL, 0, 0);
  // With no tab selected, TCM_GETCURSEL returns -1, which is reported as tab 0.
  return index < 0 ? 0 : static_cast<int>(index);
}

// --- ConsoleHost: the operator's answers ---

void TorvaneWindow::Message(const std::string& text) {
  HWND owner = Owner();
  // Without an owner, MB_SETFOREGROUND brings the box to the front before the window is shown.
  MessageBoxW(owner, Widen(text).c_str(), kCaption, MB_OK | MB_ICONINFORMATION | (owner ? 0 : MB_SETFOREGROUND));
}

bool TorvaneWindow::OkCancel(const std::string& text) {
  HWND owner = Owner();
  return MessageBoxW(owner, Widen(text).c_str(), kCaption,
                     MB_OKCANCEL | MB_ICONQUESTION | (owner ? 0 : MB_SETFOREGROUND)) == IDOK;
}

// MB_DEFBUTTON2 makes No the default, so pressing Enter in the box answers No.
bool TorvaneWindow::YesNo(const std::string& text, bool stop_icon) {
  HWND owner = Owner();
  const UINT icon = stop_icon ? MB_ICONSTOP : MB_ICONQUESTION;
  return MessageBoxW(owner, Widen(text).c_str(), kCaption,
                     MB_YESNO | icon | MB_DEFBUTTON2 | (owner ? 0 : MB_SETFOREGROUND)) == IDYES;
}

ChosenFile TorvaneWindow::ChooseFlashFile(const std::string& start_dir) {
  // The filter is widened once and kept for every later call.
  static const std::wstring kFilter = Widen(Win32FileFilter());
  std::wstring folder = Widen(start_dir);
  // The start folder may come with forward slashes; they become backslashes before it is passed as
  // the initial directory.
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  // 32768 wide characters holds the longest Windows path. The buffer starts with NUL, so the
  // dialog opens with no file name filled in.
  std::wstring path(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = Owner();
  ofn.lpstrFilter = kFilter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              OFN_ENABLESIZING;
  // Cancel or an error returns an empty ChosenFile.
  if (!GetOpenFileNameW(&ofn)) return {};
  // The buffer is trimmed at the first NUL, which is where the chosen path ends.
  path.resize(wcslen(path.c_str()));

  // The core opens files by their 8-bit names.
  const std::optional<std::string> native = AnsiPathFor(path);
  // No 8-bit name exists for this path, so the operator is told why and nothing is chosen.
  if (!native) {
    Message("The file's name cannot be written in this system's character set, and the file has no short name "
            "to use instead:\n\n" +
            Narrow(path) + "\n\nRename it, or copy it to a folder whose name can be.");
    return {};
  }
  return ChosenFile{Narrow(path), *native};
}

std::string TorvaneWindow::AskText(const std::string& question, const std::string& initial) {
  const std::optional<std::wstring> answer = RunTextQuestion(Owner(), kCaption, Widen(question), Widen(initial));
  // Cancelling gives an empty string, the same as an empty answer.
  return answer ? Narrow(*answer) : std::string();
}

ModeSettingAnswer TorvaneWindow::RunModeSetting() { return RunModeSettingDialog(Owner()); }

std::string TorvaneWindow::RememberedFlashFile() { return ReadRememberedFlashFile(); }

void TorvaneWindow::RememberFlashFile(const std::string& display) { WriteRememberedFlashFile(display); }

// --- ConsoleHost: the window's thread ---

void TorvaneWindow::Post(std::function<void()> work) { work_.Post(std::move(work)); }

void TorvaneWindow::StartTimer(int timer, std::chrono::milliseconds period) {
  // The timer id is used as given; session timers must stay within 1..kSessionTimers for WM_TIMER
  // to route them to OnTimer. Calling SetTimer with an id that is already running replaces that
  // timer.
  if (window_ != nullptr) SetTimer(window_, static_cast<UINT_PTR>(timer), TimerPeriod(period), nullptr);
}

void TorvaneWindow::StopTimer(int timer) {
  if (window_ != nullptr) KillTimer(window_, static_cast<UINT_PTR>(timer));
}

// Each call takes a fresh id from next_later_id_. If SetTimer fails, the work is not stored and
// never runs.
void TorvaneWindow::RunLater(std::chrono::milliseconds delay, std::function<void()> work) {
  if (window_ == nullptr) return;
  const UINT_PTR id = next_later_id_++;
  if (SetTimer(window_, id, TimerPeriod(delay), nullptr) != 0) later_.emplace(id, std::move(work));
}

// Handle answers kCloseMessage with DestroyWindow, which leads to OnDestroy and the quit message.
void TorvaneWindow::CloseWindow() {
  // Not now: the session is still inside the handler that decided it.
  if (window_ != nullptr) PostMessageW(window_, kCloseMessage, 0, 0);
}

}  // namespace torvane::console::win32
