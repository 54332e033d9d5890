#pragma once
// The operator's part played by a program: a prompt that answers from a
// script and records what it was asked, and the clicks of the configuration
// flow. The console's tests, the screenshot and the console benchmark drive
// the window through it; the program itself does not link it, so no window
// an operator sees can answer its own questions.

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

#include "console/console_prompt.h"

namespace torvane::console {

class CTorvaneDlg;

class ScriptedPrompt : public ConsolePrompt {
 public:
  void Message(const QString& text) override;
  bool OkCancel(const QString& text) override;
  bool YesNo(const QString& text, bool stop_icon) override;
  QString ChooseFlashFile(const QString& start_dir) override;

  // The next scripted answer; true (OK/Yes) once the script is used up.
  bool Answer();

  QStringList messages;
  QStringList questions;
  QList<bool> stop_icons;
  QStringList file_dialog_dirs;
  std::deque<bool> answers;  // next answers; true (OK/Yes) when empty
  QString flash_file;        // what the file dialog returns
};

// Each step returns false, with the reason in `why` when given, if the window
// refused it: no such control, a disabled one, or no such item in a list. A
// step that was taken may still have been answered by a message box; the
// prompt holds those.

// Clicks the button or check box `id`. click() rather than a mouse event at
// the centre: a check box takes clicks only on its box and caption, not on
// the rest of its width.
bool PressControl(CTorvaneDlg& dlg, int id, QString* why = nullptr);

// Picks `text` in the combo box `id` the way a user does, so the window hears
// the activation and not only the new index.
bool ChooseControlText(CTorvaneDlg& dlg, int id, const QString& text, QString* why = nullptr);

// Platform, image, area and "Apply CFG" with the PORTn boxes of `ports`
// (1-based) checked; "User data Area Erase" is answered by the prompt's
// script. Stops at the first refused step. True says every click was taken,
// not that the window is configured: see CTorvaneDlg::configured().
bool ConfigureSlots(CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform, const QString& image,
                    const std::vector<int>& ports, const QString& baud, QString* why = nullptr);

// ConfigureSlots, then "Download All" once the window reports itself
// configured.
bool ConfigureAndDownloadAll(CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform,
                             const QString& image, const std::vector<int>& ports, const QString& baud,
                             QString* why = nullptr);

}  // namespace torvane::console
