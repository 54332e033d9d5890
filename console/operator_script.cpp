/*
 * ScriptedPrompt records every message, question, stop-icon choice and file-dialog folder it is
 * given, and answers questions from a queue that defaults to OK/Yes. PressControl and
 * ChooseControlText find controls by id under the window and act on them as a user would.
 * ConfigureSlots chains these steps in the order of the window's configuration flow: platform,
 * image, area, baud rate, port boxes, then Apply CFG. It stops at the first refusal.
 */
#include "console/operator_script.h"

#include <QAbstractButton>
#include <QComboBox>

#include "console/control_id.h"
#include "console_core/port_slot.h"
#include "console/torvane_dlg.h"

namespace torvane::console {

namespace {

// Always returns false, so callers can write return Refuse(...); a null `why` simply drops the
// reason.
bool Refuse(QString* why, const QString& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

void ScriptedPrompt::Message(const QString& text) { messages.push_back(text); }

bool ScriptedPrompt::OkCancel(const QString& text) {
  questions.push_back(text);
  // Each question takes one scripted answer.
  return Answer();
}

bool ScriptedPrompt::YesNo(const QString& text, bool stop_icon) {
  questions.push_back(text);
  stop_icons.push_back(stop_icon);
  return Answer();
}

QString ScriptedPrompt::ChooseFlashFile(const QString& start_dir) {
  file_dialog_dirs.push_back(start_dir);
  // The dialog returns whatever flash_file holds at that moment; an empty value reads as a cancel.
  return flash_file;
}

bool ScriptedPrompt::Answer() {
  // An empty script answers OK/Yes, so a test only needs to script the refusals it wants.
  if (answers.empty()) return true;
  const bool a = answers.front();
  answers.pop_front();
  return a;
}

bool PressControl(CTorvaneDlg& dlg, int id, QString* why) {
  auto* button = FindControl<QAbstractButton>(&dlg, id);
  if (button == nullptr) return Refuse(why, QStringLiteral("no control %1").arg(id));
  // A disabled button is refused instead of clicked, since click() does nothing on a disabled
  // button and the step would seem taken.
  if (!button->isEnabled()) return Refuse(why, QStringLiteral("control %1 is disabled").arg(id));
  button->click();
  return true;
}

bool ChooseControlText(CTorvaneDlg& dlg, int id, const QString& text, QString* why) {
  auto* combo = FindControl<QComboBox>(&dlg, id);
  if (combo == nullptr) return Refuse(why, QStringLiteral("no control %1").arg(id));
  const int index = combo->findText(text);
  if (index < 0) return Refuse(why, QStringLiteral("control %1 has no item \"%2\"").arg(id).arg(text));
  combo->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
  // emitted here by hand.
  emit combo->activated(index);
  return true;
}

bool ConfigureSlots(CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform, const QString& image,
                    const std::vector<int>& ports, const QString& baud, QString* why) {
  if (!ChooseControlText(dlg, kIdHwPlatform, platform, why) || !PressControl(dlg, kIdApplyPf, why)) return false;
  // The file is set before Open is pressed, because Open asks the prompt for it.
  prompt.flash_file = image;
  if (!PressControl(dlg, kIdOpen, why) || !PressControl(dlg, kIdApplyArea, why) ||
      !ChooseControlText(dlg, kIdBaudRate, baud, why)) {
    return false;
  }
  for (int n : ports) {
    // Ports are 1-based, so PORT1 uses kSlotControlIds[0]. A number of 0 or one past the table is
    // refused, and boxes already checked stay checked.
    if (n < 1 || n > static_cast<int>(kSlotControlIds.size())) {
      return Refuse(why, QStringLiteral("no PORT%1 box").arg(n));
    }
    if (!PressControl(dlg, kSlotControlIds[n - 1].port_check, why)) return false;
  }
  return PressControl(dlg, kIdApplyCfg, why);
}

bool ConfigureAndDownloadAll(CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform,
                             const QString& image, const std::vector<int>& ports, const QString& baud,
                             QString* why) {
  if (!ConfigureSlots(dlg, prompt, platform, image, ports, baud, why)) return false;
  // Apply CFG may end in a message and leave the window unconfigured; checking configured() keeps
  // Download All from being pressed in that case.
  if (!dlg.configured()) return Refuse(why, QStringLiteral("\"Apply CFG\" left the console unconfigured"));
  return PressControl(dlg, kIdDownloadAll, why);
}

}  // namespace torvane::console
