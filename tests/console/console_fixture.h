#pragma once
// The console's operator script (console/operator_script.h) for QtTest: a
// refused step fails the test with the window's reason.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <initializer_list>

#include "console/control_id.h"
#include "console/operator_script.h"
#include "console/torvane_dlg.h"

namespace torvane::test {

using console::ScriptedPrompt;

inline void Click(console::CTorvaneDlg& dlg, int id) {
  QString why;
  QVERIFY2(console::PressControl(dlg, id, &why), qPrintable(why));
}

inline void ChooseCombo(console::CTorvaneDlg& dlg, int id, const QString& text) {
  QString why;
  QVERIFY2(console::ChooseControlText(dlg, id, text, &why), qPrintable(why));
}

// Platform, image, area and "Apply CFG" with the given PORTn boxes checked
// (the "User data Area Erase" question answered by the prompt's script).
inline void Configure(console::CTorvaneDlg& dlg, ScriptedPrompt& prompt, const QString& platform,
                      const QString& image, std::initializer_list<int> ports, const QString& baud = "921600") {
  QString why;
  QVERIFY2(console::ConfigureSlots(dlg, prompt, platform, image, ports, baud, &why), qPrintable(why));
}

}  // namespace torvane::test
