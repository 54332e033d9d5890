/*
 * Shows the mode-setting dialog, built in memory, modally and returns the operator's choice. The
 * DialogData lives on RunModeSettingDialog's stack and reaches DialogProc through the dialog
 * parameter and DWLP_USER. Each click goes to ModeSettingState::Click, and Show then rewrites
 * every check mark and enable state from that state, so the buttons' own auto-checking never
 * decides the result. Cancel or closing the window gives an empty answer, and so does a dialog
 * that could not be created.
 */
#include "console_win32/mode_setting_dialog.h"

#include "console_core/control_ids.h"
#include "console_win32/dialog_template.h"

namespace torvane::console::win32 {

namespace {

struct DialogData {
  ModeSettingState state = ModeSettingState::Defaults();
  // True when there is an owner window; when it is false, WM_INITDIALOG gives the dialog its own
  // taskbar button.
  bool owned = false;
};

void Show(HWND dialog, const ModeSettingState& s) {
  // Each pair is written from a single flag, so exactly one of Manual and Automation, and one of
  // Factory and Service, is checked. The two jig radios follow separate flags.
  CheckDlgButton(dialog, kIdModeManual, s.automation ? BST_UNCHECKED : BST_CHECKED);
  CheckDlgButton(dialog, kIdModeAutomation, s.automation ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kIdModeFactory, s.service ? BST_UNCHECKED : BST_CHECKED);
  CheckDlgButton(dialog, kIdModeService, s.service ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kIdModeOldJig, s.old_jig ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kIdModeNewJig, s.new_jig ? BST_CHECKED : BST_UNCHECKED);
  // The radios are switched as well as their group: a radio's own state
  // decides whether it takes clicks.
  for (int id : {static_cast<int>(kIdModeJigGroup), static_cast<int>(kIdModeOldJig), static_cast<int>(kIdModeNewJig)}) {
    EnableWindow(GetDlgItem(dialog, id), s.jig_enabled ? TRUE : FALSE);
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // This is null for any message before WM_INITDIALOG. Only the WM_COMMAND path reads it, and that
  // path checks for null.
  auto* data = reinterpret_cast<DialogData*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      // lparam is the DialogData pointer passed to DialogBoxIndirectParamW, stored so that later
      // messages can find it.
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      data = reinterpret_cast<DialogData*>(lparam);
      // The state is reset on every showing, so the dialog always opens at the defaults.
      data->state = ModeSettingState::Defaults();
      Show(dialog, data->state);
      if (!data->owned) {
        // Nothing else of the program shows yet: the dialog needs a taskbar
        // button of its own to be found behind other windows.
        SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_APPWINDOW);
        SetForegroundWindow(dialog);
      }
      // Returning TRUE lets the system put the focus on the first tab stop.
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDOK) {
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // Click runs before Show, so the dialog reflects the state's rules even where they differ
      // from what the auto-radio just drew.
      if (HIWORD(wparam) == BN_CLICKED && data != nullptr) {
        data->state.Click(id);
        Show(dialog, data->state);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

ModeSettingAnswer RunModeSettingDialog(HWND owner) {
  using Kind = DialogTemplate::Kind;
  // WS_GROUP on each group box, and on the first radio after it, starts a new group. This way an
  // auto-radio unchecks only its partner, and the arrow keys stay within the pair.
  constexpr DWORD kGroup = BS_GROUPBOX | WS_GROUP;
  constexpr DWORD kFirstRadio = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP;
  constexpr DWORD kRadio = BS_AUTORADIOBUTTON;
  DialogTemplate t(L"CALDER TORVANE Mode Setting", 272, 80);
  t.Add(Kind::kButton, kGroup, 7, 7, 92, 46, -1, L"Choose Work Type");
  t.Add(Kind::kButton, kFirstRadio, 14, 21, 80, 10, kIdModeManual, L"Manual");
  t.Add(Kind::kButton, kRadio, 14, 35, 80, 10, kIdModeAutomation, L"Automation (ROBOT)");
  t.Add(Kind::kButton, kGroup, 105, 7, 86, 46, -1, L"Choose Reserved Area");
  t.Add(Kind::kButton, kFirstRadio, 112, 21, 74, 10, kIdModeFactory, L"FACTORY Mode");
  t.Add(Kind::kButton, kRadio, 112, 35, 74, 10, kIdModeService, L"SERVICE Mode");
  // The jig group box has its own id so that Show can disable it; the other boxes use -1.
  t.Add(Kind::kButton, kGroup, 197, 7, 68, 46, kIdModeJigGroup, L"Choose JIG Type");
  t.Add(Kind::kButton, kFirstRadio, 204, 21, 56, 10, kIdModeOldJig, L"Old JIG");
  t.Add(Kind::kButton, kRadio, 204, 35, 56, 10, kIdModeNewJig, L"New JIG");
  // OK is the default button, so Enter ends the dialog with IDOK. There is no Cancel button, so
  // Escape or the close box gives IDCANCEL.
  t.Add(Kind::kButton, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 215, 59, 50, 14, IDOK, L"OK");

  DialogData data;
  data.owned = owner != nullptr;
  // The call blocks until EndDialog. If the dialog cannot be created it returns -1, which is not
  // IDOK, so the answer is empty.
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, &DialogProc,
                                                 reinterpret_cast<LPARAM>(&data));
  if (result != IDOK) return ModeSettingAnswer{};
  return data.state.Answer();
}

}  // namespace torvane::console::win32
