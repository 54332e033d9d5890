#include "console_win32/torvane_window_layout.h"

#include <commctrl.h>

#include "console_win32/CLabel/label.h"
#include "console_win32/text_progress_ctrl.h"
#include "console_win32/wide_text.h"

namespace torvane::console::win32 {

namespace {

// A drop-down combo's height is its list's; the field takes the font's.
constexpr int kComboList = 240;

// Every control that takes the keyboard starts a group of its own, so Tab
// stops at it and the arrow keys do not leave it; a run of mode radios is
// one group, entered at its first.
constexpr DWORD kTab = WS_TABSTOP | WS_GROUP;
constexpr DWORD kCaption = SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | WS_GROUP;

ControlSpec Spec(const ConsoleControl& c, bool follows_radio) {
  ControlSpec s{c.id, WC_STATICW, Widen(c.caption), 0, 0, c.rect.x, c.rect.y, c.rect.width, c.rect.height};
  switch (c.kind) {
    case ControlKind::kCaption:
    case ControlKind::kCounts: s.style = kCaption; break;
    case ControlKind::kButton:
      s.window_class = WC_BUTTONW;
      s.style = BS_PUSHBUTTON | kTab;
      break;
    case ControlKind::kCheck:
      s.window_class = WC_BUTTONW;
      s.style = BS_AUTOCHECKBOX | kTab;
      break;
    case ControlKind::kCombo:
      s.window_class = WC_COMBOBOXW;
      s.style = CBS_DROPDOWNLIST | WS_VSCROLL | kTab;
      s.height = kComboList;
      break;
    case ControlKind::kEdit:
    case ControlKind::kReadOnlyEdit:
      s.window_class = WC_EDITW;
      s.style = ES_AUTOHSCROLL | (c.kind == ControlKind::kReadOnlyEdit ? ES_READONLY : 0) | kTab;
      s.ex_style = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kList:
      s.window_class = WC_LISTBOXW;
      s.style = LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | kTab;
      s.ex_style = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kGroupBox:
      s.window_class = WC_BUTTONW;
      s.style = BS_GROUPBOX | WS_GROUP;
      break;
    case ControlKind::kModeRadio:
      s.window_class = WC_BUTTONW;
      s.style = BS_AUTORADIOBUTTON | BS_PUSHLIKE | (follows_radio ? 0 : kTab);
      break;
    case ControlKind::kToggleButton:
      s.window_class = WC_BUTTONW;
      s.style = BS_AUTOCHECKBOX | BS_PUSHLIKE | kTab;
      break;
    case ControlKind::kProgress:
      s.window_class = CTextProgressCtrl::kClassName;
      s.style = WS_GROUP;
      s.ex_style = WS_EX_STATICEDGE;
      break;
    case ControlKind::kClock:
      s.style = SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX | WS_GROUP;
      s.ex_style = WS_EX_STATICEDGE;
      break;
    case ControlKind::kStatusLabel:
    case ControlKind::kModeLabel:
      s.window_class = CLabel::kClassName;
      s.style = SS_CENTER | WS_GROUP;
      break;
    case ControlKind::kNote: s.style = SS_LEFT | SS_NOPREFIX | WS_GROUP; break;
    case ControlKind::kTabs:
      s.window_class = WC_TABCONTROLW;
      s.style = TCS_TABS | WS_CLIPSIBLINGS | kTab;
      break;
    case ControlKind::kLogView:
      s.window_class = WC_EDITW;
      s.style = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | kTab;
      s.ex_style = WS_EX_CLIENTEDGE;
      break;
  }
  if (c.Has(kDisabledAtStart)) s.style |= WS_DISABLED;
  return s;
}

}  // namespace

std::vector<ControlSpec> ConsoleLayout() {
  std::vector<ControlSpec> specs;
  bool follows_radio = false;
  for (const ConsoleControl& c : ConsoleControls()) {
    specs.push_back(Spec(c, follows_radio));
    follows_radio = c.kind == ControlKind::kModeRadio;
  }
  // The tab control holds the log view on its page: it reaches down over
  // the view, which the window then fits into the page (TCM_ADJUSTRECT).
  const ConsoleControl* log = FindConsoleControl(kIdLogView);
  for (ControlSpec& s : specs) {
    if (s.id == kIdLogTabs && log != nullptr) s.height = log->rect.bottom() - s.y;
  }
  return specs;
}

}  // namespace torvane::console::win32
