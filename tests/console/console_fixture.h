#pragma once
// What the console's QtTest programs share: a prompt that answers from a
// script and records what it was asked, and the clicks of the configuration
// flow.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <deque>

#include "console/console_prompt.h"
#include "console/control_id.h"
#include "console/torvane_dlg.h"

namespace torvane::test {

class ScriptedPrompt : public console::ConsolePrompt {
 public:
  void Message(const QString& text) override { messages.push_back(text); }
  bool OkCancel(const QString& text) override {
    questions.push_back(text);
    return Answer();
  }
  bool YesNo(const QString& text, bool stop_icon) override {
    questions.push_back(text);
    stop_icons.push_back(stop_icon);
    return Answer();
  }
  QString ChooseFlashFile(const QString& start_dir) override {
    file_dialog_dirs.push_back(start_dir);
    return flash_file;
  }

  bool Answer() {
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }

  QStringList messages;
  QStringList questions;
  QList<bool> stop_icons;
  QStringList file_dialog_dirs;
  std::deque<bool> answers;  // next answers; true (OK/Yes) when empty
  QString flash_file;
};

inline void Click(console::CTorvaneDlg& dlg, int id) {
  auto* button = console::FindControl<QAbstractButton>(&dlg, id);
  QVERIFY2(button != nullptr, qPrintable(QStringLiteral("no control %1").arg(id)));
  QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("control %1 is disabled").arg(id)));
  // click() rather than a mouse event at the centre: a check box takes
  // clicks only on its box and caption, not on the rest of its width.
  button->click();
}

inline void ChooseCombo(console::CTorvaneDlg& dlg, int id, const QString& text) {
  auto* combo = console::FindControl<QComboBox>(&dlg, id);
  QVERIFY(combo != nullptr);
  const int index = combo->findText(text);
  QVERIFY2(index >= 0, qPrintable(text));
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// Platform, image, area and "Apply CFG" with the given PORTn boxes checked
// (the "User data Area Erase" question answered by the prompt's script).
inline void Configure(console::CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform,
                      const QString& image, std::initializer_list<int> ports, const QString& baud = "921600") {
  ChooseCombo(dlg, console::kIdHwPlatform, platform);
  Click(dlg, console::kIdApplyPf);
  prompt.flash_file = image;
  Click(dlg, console::kIdOpen);
  Click(dlg, console::kIdApplyArea);
  ChooseCombo(dlg, console::kIdBaudRate, baud);
  for (int n : ports) Click(dlg, console::kSlotControlIds[n - 1].port_check);
  Click(dlg, console::kIdApplyCfg);
}

}  // namespace torvane::test
