#pragma once
// The console's two small dialogs: the About box behind the system menu's
// "Torvane 정보(&A)..." entry, and a one-line text question.

#include <windows.h>

#include <optional>
#include <string>

namespace torvane::console::win32 {

// Shows the About box modally over `owner`.
void RunAboutDialog(HWND owner);

// Asks `question` with an edit that offers `initial`; the text on OK,
// nothing on Cancel.
std::optional<std::wstring> RunTextQuestion(HWND owner, const std::wstring& caption, const std::wstring& question,
                                            const std::wstring& initial);

}  // namespace torvane::console::win32
