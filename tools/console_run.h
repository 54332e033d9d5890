#pragma once
// Drives the operator console the way an operator does on simulated
// handsets: platform, "Apply PF", "OPEN", "Apply Area", the PORTn boxes,
// "Apply CFG" and "Download All". For the screenshot and the console
// benchmark, which need the window doing real work.

#include <QAbstractButton>
#include <QComboBox>
#include <QString>

#include <string>

#include "console/console_prompt.h"
#include "console/control_id.h"
#include "console/port_slot.h"
#include "console/torvane_dlg.h"

namespace torvane::tools {

// Answers every question with OK/Yes and the file dialog with one file.
class AnsweringPrompt : public console::ConsolePrompt {
 public:
  explicit AnsweringPrompt(QString file) : file_(std::move(file)) {}
  void Message(const QString& text) override { last_message = text; }
  bool OkCancel(const QString&) override { return true; }
  bool YesNo(const QString&, bool) override { return true; }
  QString ChooseFlashFile(const QString&) override { return file_; }
  QString last_message;

 private:
  QString file_;
};

inline bool Press(console::CTorvaneDlg& dlg, int id) {
  auto* button = console::FindControl<QAbstractButton>(&dlg, id);
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

inline bool Choose(console::CTorvaneDlg& dlg, int id, const QString& text) {
  auto* combo = console::FindControl<QComboBox>(&dlg, id);
  const int index = combo != nullptr ? combo->findText(text) : -1;
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  emit combo->activated(index);
  return true;
}

// Configures `ports` slots (1..ports) and starts them all. False when a step
// was refused.
inline bool ConfigureAndStart(console::CTorvaneDlg& dlg, const QString& platform, int ports, const QString& baud) {
  if (!Choose(dlg, console::kIdHwPlatform, platform) || !Press(dlg, console::kIdApplyPf) ||
      !Press(dlg, console::kIdOpen) || !Press(dlg, console::kIdApplyArea) ||
      !Choose(dlg, console::kIdBaudRate, baud)) {
    return false;
  }
  for (int n = 1; n <= ports; ++n) {
    if (!Press(dlg, console::kSlotControlIds[n - 1].port_check)) return false;
  }
  return Press(dlg, console::kIdApplyCfg) && dlg.configured() && Press(dlg, console::kIdDownloadAll);
}

}  // namespace torvane::tools
