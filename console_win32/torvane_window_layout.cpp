#include "console_win32/torvane_window_layout.h"

#include <commctrl.h>

#include <string>

#include "console_core/control_ids.h"
#include "console_win32/CLabel/label.h"
#include "console_win32/text_progress_ctrl.h"

namespace torvane::console::win32 {

namespace {

constexpr int kSlotTop = 34;
constexpr int kSlotPitch = 34;
// A drop-down combo's height is its list's; the field takes the font's.
constexpr int kComboList = 240;

constexpr DWORD kTab = WS_TABSTOP | WS_GROUP;
constexpr DWORD kButton = BS_PUSHBUTTON | kTab;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | kTab;
constexpr DWORD kCombo = CBS_DROPDOWNLIST | WS_VSCROLL | kTab;
constexpr DWORD kCaption = SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | WS_GROUP;

class Layout {
 public:
  void Add(int id, const wchar_t* window_class, const std::wstring& text, DWORD style, int x, int y, int w, int h,
           DWORD ex_style = 0) {
    specs_.push_back(ControlSpec{id, window_class, text, style, ex_style, x, y, w, h});
  }
  void Caption(const std::wstring& text, int x, int y, int w, int h = 24) {
    Add(kNoId, WC_STATICW, text, kCaption, x, y, w, h);
  }
  std::vector<ControlSpec> Take() { return std::move(specs_); }

 private:
  std::vector<ControlSpec> specs_;
};

void AddSlotRow(Layout& l, int n, int y) {
  const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
  const std::wstring number = std::to_wstring(n);
  l.Add(ids.port_check, WC_BUTTONW, L"PORT" + number, kCheck, 470, y + 3, 70, 24);
  l.Add(ids.go_button, WC_BUTTONW, L"GO" + number, kButton, 545, y, 70, 28);
  // The sunken edge a progress control has: an idle bar is painted in the
  // window's own colour and would not be seen.
  l.Add(ids.progress, CTextProgressCtrl::kClassName, L"", WS_GROUP, 619, y, 257, 28, WS_EX_STATICEDGE);
  l.Add(ids.clock, WC_STATICW, L"00:00", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX | WS_GROUP, 880, y + 1, 50, 26,
        WS_EX_STATICEDGE);
  l.Add(ids.status, CLabel::kClassName, L"", SS_CENTER | WS_GROUP, 935, y + 1, 180, 26);
  // Beyond the old console: the slot's passes and failures this session.
  l.Add(ids.counts, WC_STATICW, L"P 0  F 0", kCaption, 1122, y + 1, 75, 26);
}

}  // namespace

std::vector<ControlSpec> ConsoleLayout() {
  Layout l;

  // Configuration, left column.
  l.Caption(L"HW Platform", 10, 10, 90, 26);
  l.Add(kIdHwPlatform, WC_COMBOBOXW, L"", kCombo, 100, 10, 250, kComboList);
  l.Add(kIdApplyPf, WC_BUTTONW, L"Apply PF", kButton, 355, 10, 95, 26);
  l.Add(kIdChangePf, WC_BUTTONW, L"Change PF", kButton, 355, 10, 95, 26);

  l.Add(kIdFlashFile, WC_EDITW, L"", ES_AUTOHSCROLL | ES_READONLY | kTab, 10, 44, 340, 26, WS_EX_CLIENTEDGE);
  l.Add(kIdOpen, WC_BUTTONW, L"OPEN", kButton, 355, 44, 95, 26);

  l.Add(kNoId, WC_BUTTONW, L"Reserved Area", BS_GROUPBOX | WS_GROUP, 6, 76, 448, 112);
  l.Add(kIdAreaList, WC_LISTBOXW, L"", LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | kTab, 14, 98, 200, 82,
        WS_EX_CLIENTEDGE);
  l.Add(kIdAreaStart, WC_EDITW, L"", ES_AUTOHSCROLL | WS_DISABLED | kTab, 222, 98, 100, 26, WS_EX_CLIENTEDGE);
  l.Add(kIdAreaEnd, WC_EDITW, L"", ES_AUTOHSCROLL | WS_DISABLED | kTab, 222, 130, 100, 26, WS_EX_CLIENTEDGE);
  l.Add(kIdApplyArea, WC_BUTTONW, L"Apply Area", kButton, 330, 98, 116, 26);
  l.Add(kIdChangeArea, WC_BUTTONW, L"Change Area", kButton, 330, 98, 116, 26);
  // Beside the regions it decided: which model table row the chosen platform took.
  l.Add(kIdModelMatch, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | WS_GROUP, 222, 157, 228, 30);

  l.Caption(L"Start  Port :", 10, 198, 95, 26);
  l.Add(kIdStartPort, WC_COMBOBOXW, L"", kCombo, 105, 198, 120, kComboList);
  l.Caption(L"PWR Model:", 10, 230, 95, 26);
  l.Add(kIdPwrModel, WC_COMBOBOXW, L"", kCombo, 105, 230, 120, kComboList);
  l.Caption(L"Baud Rate: ", 10, 262, 95, 26);
  l.Add(kIdBaudRate, WC_COMBOBOXW, L"", kCombo, 105, 262, 120, kComboList);

  l.Add(kIdPowerControl, WC_BUTTONW, L"Power Control", kCheck, 250, 198, 200, 22);
  l.Add(kIdDifferentOnly, WC_BUTTONW, L"Different Only", kCheck, 250, 220, 200, 22);
  l.Add(kIdUserDataErase, WC_BUTTONW, L"User data Area Erase", kCheck, 250, 242, 200, 22);
  l.Add(kIdSaveLog, WC_BUTTONW, L"Save Log", kCheck, 250, 264, 200, 22);
  l.Add(kIdVerifyMode, WC_BUTTONW, L"Verify Mode", kCheck, 250, 286, 200, 22);
  // Beyond the old console: the read-back of what was programmed, on unless
  // the operator turns it off.
  l.Add(kIdVerifyAfter, WC_BUTTONW, L"Verify after download", kCheck, 10, 292, 230, 22);

  l.Add(kIdApplyCfg, WC_BUTTONW, L"Apply CFG", kButton, 10, 320, 140, 32);
  l.Add(kIdChangeCfg, WC_BUTTONW, L"Change CFG", kButton, 10, 320, 140, 32);
  l.Add(kIdSelectAll, WC_BUTTONW, L"Select ALL", kButton, 160, 320, 140, 32);

  // One group of push-like radios: the arrow keys move between them.
  constexpr DWORD kModeRadio = BS_AUTORADIOBUTTON | BS_PUSHLIKE;
  l.Add(kIdAutoMode, WC_BUTTONW, L"Auto. Mode", kModeRadio | kTab, 10, 362, 140, 32);
  l.Add(kIdManMode, WC_BUTTONW, L"Man. Mode", kModeRadio, 160, 362, 140, 32);
  l.Add(kIdLcaMode, WC_BUTTONW, L"LCA Mode", kModeRadio, 310, 362, 140, 32);
  l.Add(kIdSoundPause, WC_BUTTONW, L"SOUND ON && PAUSE", BS_AUTOCHECKBOX | BS_PUSHLIKE | kTab, 10, 404, 140, 32);
  l.Add(kIdDownloadAll, WC_BUTTONW, L"Download All", kButton, 160, 404, 140, 32);
  l.Add(kIdExitProg, WC_BUTTONW, L"Exit Prog", kButton, 310, 404, 140, 32);

  l.Add(kIdModeLabel, CLabel::kClassName, L"", SS_CENTER | WS_GROUP, 10, 450, 440, 34);
  l.Add(kIdTraceDebug, WC_BUTTONW, L"Trace Debug", kCheck, 10, 500, 200, 22);

  // The slot rows, right of the configuration.
  l.Caption(L"Port", 470, 8, 70);
  l.Caption(L"Progress", 620, 8, 120);
  l.Caption(L"Time", 880, 8, 50);
  l.Caption(L"Status", 935, 8, 100);
  l.Caption(L"Session", 1122, 8, 75);
  for (int n = 1; n <= kConsoleSlots; ++n) AddSlotRow(l, n, kSlotTop + (n - 1) * kSlotPitch);

  // The log view: the tabs' page holds the edit.
  const int log_top = kSlotTop + kConsoleSlots * kSlotPitch + 6;
  l.Add(kIdLogTabs, WC_TABCONTROLW, L"", TCS_TABS | WS_CLIPSIBLINGS | kTab, 470, log_top, 640, 358);
  l.Add(kIdLogView, WC_EDITW, L"",
        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | kTab, 474,
        log_top + 30, 632, 324, WS_EX_CLIENTEDGE);
  return l.Take();
}

}  // namespace torvane::console::win32
