/*
 * Builds both dialogs in memory with DialogTemplate and runs them with DialogBoxIndirectParamW.
 * The question dialog gets a Question through the creation parameter. Its procedure keeps it in
 * DWLP_USER from WM_INITDIALOG on and writes the edit's text into it on OK, and RunTextQuestion
 * reads it once the modal loop returns.
 */
#include "console_win32/small_dialogs.h"

#include "console_win32/dialog_template.h"

namespace torvane::console::win32 {

namespace {

constexpr int kAnswerId = 1001;

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      // OK, Escape and the close box all end the box; its result is not used.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

struct Question {
  std::wstring initial;
  std::wstring answer;
};

INT_PTR CALLBACK QuestionProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Until WM_INITDIALOG stores the pointer, this slot is zero and q is null; only WM_INITDIALOG
  // and WM_COMMAND use q.
  auto* q = reinterpret_cast<Question*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      q = reinterpret_cast<Question*>(lparam);
      HWND edit = GetDlgItem(dialog, kAnswerId);
      SetWindowTextW(edit, q->initial.c_str());
      SendMessageW(edit, EM_SETSEL, 0, -1);
      SetFocus(edit);
      // Returning FALSE keeps the dialog manager from moving the focus away from the edit, whose
      // whole text is selected so that typing replaces it.
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        HWND edit = GetDlgItem(dialog, kAnswerId);
        // The buffer holds the length plus the terminator, and is then cut to the count
        // GetWindowTextW actually copied.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        q->answer = text;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

void RunAboutDialog(HWND owner) {
  using Kind = DialogTemplate::Kind;
  // Sizes and positions in the template are dialog units, not pixels.
  DialogTemplate t(L"Torvane 정보", 170, 62);
  t.Add(Kind::kStatic, SS_LEFT | SS_NOPREFIX, 10, 10, 150, 10, -1, L"Zovaz Erazedazaz");
  t.Add(Kind::kStatic, SS_LEFT | SS_NOPREFIX, 10, 24, 150, 10, -1, L"Version " TORVANE_VERSION);
  t.Add(Kind::kButton, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 110, 41, 50, 14, IDOK, L"OK");
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, &AboutProc, 0);
}

std::optional<std::wstring> RunTextQuestion(HWND owner, const std::wstring& caption, const std::wstring& question,
                                            const std::wstring& initial) {
  using Kind = DialogTemplate::Kind;
  DialogTemplate t(caption, 220, 72);
  t.Add(Kind::kStatic, SS_LEFT | SS_NOPREFIX, 7, 7, 206, 20, -1, question);
  t.Add(Kind::kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, 7, 30, 206, 14, kAnswerId);
  t.Add(Kind::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 109, 51, 50, 14, IDOK, L"OK");
  t.Add(Kind::kButton, BS_PUSHBUTTON | WS_TABSTOP, 163, 51, 50, 14, IDCANCEL, L"Cancel");
  Question q{initial, {}};
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, &QuestionProc,
                                                 reinterpret_cast<LPARAM>(&q));
  // Cancel, the close box and a dialog that failed to run all give no answer.
  if (result != IDOK) return std::nullopt;
  return q.answer;
}

}  // namespace torvane::console::win32
