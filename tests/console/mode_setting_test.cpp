// The Mode Setting dialog and what the console takes from it.

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "console/control_id.h"
#include "console/mode_setting_dialog.h"

using torvane::console::ApplyModeSetting;
using torvane::console::FindControl;
using torvane::console::ModeSettingDialog;
using torvane::console::StartupChoices;

// Registering StartupChoices as a metatype lets it serve as a QTest data column and be read back
// with QFETCH in okTakesTheChoices.
Q_DECLARE_METATYPE(StartupChoices)

namespace {

QRadioButton* Radio(const ModeSettingDialog& dialog, int id) { return FindControl<QRadioButton>(&dialog, id); }

QGroupBox* JigGroup(const ModeSettingDialog& dialog) {
  return FindControl<QGroupBox>(&dialog, ModeSettingDialog::kJigGroupId);
}

// The enabled check needs the group and both jig radios to be enabled together.
bool JigChoiceEnabled(const ModeSettingDialog& dialog) {
  return JigGroup(dialog)->isEnabled() && Radio(dialog, ModeSettingDialog::kOldJigId)->isEnabled() &&
         Radio(dialog, ModeSettingDialog::kNewJigId)->isEnabled();
}

// This is not the negation of JigChoiceEnabled: a mixed state, such as an enabled group with a
// disabled radio, fails both checks.
bool JigChoiceDisabled(const ModeSettingDialog& dialog) {
  return !JigGroup(dialog)->isEnabled() && !Radio(dialog, ModeSettingDialog::kOldJigId)->isEnabled() &&
         !Radio(dialog, ModeSettingDialog::kNewJigId)->isEnabled();
}

// Clicks with the mouse, as the operator does: a disabled radio ignores it.
// The point is near the left end, where a radio has its indicator: a radio
// as wide as its group takes clicks only on its indicator and caption.
void Click(const ModeSettingDialog& dialog, int id) {
  QWidget* control = FindControl(&dialog, id);
  // A failing QVERIFY2 here returns only from Click, so the calling test goes on, but it is
  // already marked failed.
  QVERIFY2(control != nullptr, qPrintable(QStringLiteral("no control %1").arg(id)));
  const int middle = control->height() / 2;
  // Example: a radio 300 wide and 20 high is clicked at (10, 10); a 16 by 16 radio gets min(8, 8),
  // which is its centre (8, 8).
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(qMin(middle, control->width() / 2), middle));
}

// Manual, SERVICE Mode, New JIG: with OK every field of the console would
// change.
void ChooseAgainstEveryDefault(const ModeSettingDialog& dialog) {
  Click(dialog, ModeSettingDialog::kManualId);
  Click(dialog, ModeSettingDialog::kServiceId);
  Click(dialog, ModeSettingDialog::kNewJigId);
}

}  // namespace

namespace QTest {
// QCOMPARE uses this to print both StartupChoices values on a mismatch; QTest frees the returned
// buffer with delete[], which is why the text is copied with qstrdup.
template <>
char* toString(const StartupChoices& choices) {
  return qstrdup(QStringLiteral("{automation %1, factory %2, old_jig %3}")
                     .arg(choices.automation)
                     .arg(choices.factory)
                     .arg(choices.old_jig)
                     .toUtf8()
                     .constData());
}
}  // namespace QTest

// Each private slot is run by QTest as a test, and each *_data slot supplies the rows for the slot
// of the same name.
class ModeSettingTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row checks one radio's caption and whether it opens checked. Manual, FACTORY Mode and Old
  // JIG open checked; the other three open unchecked.
  void openingState_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checked");
    QTest::newRow("Manual") << ModeSettingDialog::kManualId << "Manual" << true;
    QTest::newRow("Automation") << ModeSettingDialog::kAutomationId << "Automation (ROBOT)" << false;
    QTest::newRow("FACTORY") << ModeSettingDialog::kFactoryId << "FACTORY Mode" << true;
    QTest::newRow("SERVICE") << ModeSettingDialog::kServiceId << "SERVICE Mode" << false;
    QTest::newRow("Old JIG") << ModeSettingDialog::kOldJigId << "Old JIG" << true;
    QTest::newRow("New JIG") << ModeSettingDialog::kNewJigId << "New JIG" << false;
  }
  void openingState() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(bool, checked);
    ModeSettingDialog dialog;
    dialog.show();
    // Waiting until the window is exposed makes the mouse clicks and visibility checks act on a
    // shown window.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("CALDER TORVANE Mode Setting"));
    QRadioButton* radio = Radio(dialog, id);
    QVERIFY(radio != nullptr);
    QCOMPARE(radio->text(), text);
    QCOMPARE(radio->isChecked(), checked);
    // Every row also checks that the jig choice opens enabled, since Manual is the default.
    QVERIFY(JigChoiceEnabled(dialog));
    QCOMPARE(JigGroup(dialog)->title(), QStringLiteral("Choose JIG Type"));
    QVERIFY(FindControl<QPushButton>(&dialog, ModeSettingDialog::kOkId) != nullptr);
  }

  // Each opening starts from the defaults, whatever the previous one left.
  void reopeningShowsDefaultsAgain() {
    ModeSettingDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Both clicks move away from the defaults, so the second opening shows whether anything was
    // kept.
    Click(dialog, ModeSettingDialog::kServiceId);
    Click(dialog, ModeSettingDialog::kAutomationId);
    dialog.reject();

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(Radio(dialog, ModeSettingDialog::kManualId)->isChecked());
    QVERIFY(Radio(dialog, ModeSettingDialog::kFactoryId)->isChecked());
    QVERIFY(Radio(dialog, ModeSettingDialog::kOldJigId)->isChecked());
    QVERIFY(JigChoiceEnabled(dialog));
  }

  void automationThenManualReenablesJigChoice() {
    ModeSettingDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // New JIG is picked first so the next step can show that Automation moves the check back to
    // Old JIG.
    Click(dialog, ModeSettingDialog::kNewJigId);

    Click(dialog, ModeSettingDialog::kAutomationId);
    QVERIFY(JigChoiceDisabled(dialog));
    QVERIFY(Radio(dialog, ModeSettingDialog::kOldJigId)->isChecked());
    QVERIFY(!Radio(dialog, ModeSettingDialog::kNewJigId)->isChecked());

    // Going back to Manual enables the jig choice again but leaves Old JIG checked rather than
    // restoring New JIG.
    Click(dialog, ModeSettingDialog::kManualId);
    QVERIFY(JigChoiceEnabled(dialog));
    QVERIFY(Radio(dialog, ModeSettingDialog::kOldJigId)->isChecked());
    // Enabled for real: the operator can pick the other jig again.
    Click(dialog, ModeSettingDialog::kNewJigId);
    QVERIFY(Radio(dialog, ModeSettingDialog::kNewJigId)->isChecked());
  }

  void leavingWithoutOkChangesNothing_data() {
    // The way of leaving is stored as an int: 0 presses Escape, 1 calls reject(), and any other
    // value closes the window.
    QTest::addColumn<int>("way");
    QTest::newRow("Escape") << 0;
    QTest::newRow("reject") << 1;
    QTest::newRow("close box") << 2;
  }
  void leavingWithoutOkChangesNothing() {
    QFETCH(int, way);
    ModeSettingDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Every choice is moved off its default, so a leak of any field into the result would change
    // the compared value.
    ChooseAgainstEveryDefault(dialog);

    switch (way) {
      case 0:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
      case 1:
        dialog.reject();
        break;
      default:
        dialog.close();
        break;
    }

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Whatever was clicked, rejecting must yield {true, true, false} from ApplyModeSetting.
    const StartupChoices kept = ApplyModeSetting(dialog.Answer(dialog.result()), StartupChoices{});
    QCOMPARE(kept, (StartupChoices{true, true, false}));
  }

  // Clicks in order, then OK (or Enter, which presses the default button).
  void okTakesTheChoices_data() {
    // workType, reservedArea and oldJig are read from the dialog's accessors; expected is what
    // ApplyModeSetting returns for the accepted answer.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<int>("workType");
    QTest::addColumn<int>("reservedArea");
    QTest::addColumn<bool>("oldJig");
    QTest::addColumn<StartupChoices>("expected");
    // In these rows, Manual gives workType 0 and Automation gives 1, while FACTORY gives
    // reservedArea 0 and SERVICE gives 1. The expected value is then {workType == 1, reservedArea
    // == 0, oldJig}: for example, automation then service with Old JIG forced gives 1, 1, true, so
    // {true, false, true}.
    const int manual = ModeSettingDialog::kManualId;
    const int automation = ModeSettingDialog::kAutomationId;
    const int service = ModeSettingDialog::kServiceId;
    const int factory = ModeSettingDialog::kFactoryId;
    const int new_jig = ModeSettingDialog::kNewJigId;
    // An empty click list accepts the opening defaults unchanged.
    QTest::newRow("defaults") << QList<int>{} << false << 0 << 0 << true << StartupChoices{false, true, true};
    QTest::newRow("defaults by Enter") << QList<int>{} << true << 0 << 0 << true << StartupChoices{false, true, true};
    QTest::newRow("manual, service, new jig")
        << QList<int>{service, new_jig} << false << 0 << 1 << false << StartupChoices{false, false, false};
    QTest::newRow("manual, factory, new jig")
        << QList<int>{new_jig} << false << 0 << 0 << false << StartupChoices{false, true, false};
    QTest::newRow("service then factory again")
        << QList<int>{service, factory} << false << 0 << 0 << true << StartupChoices{false, true, true};
    QTest::newRow("automation, factory")
        << QList<int>{automation} << false << 1 << 0 << true << StartupChoices{true, true, true};
    QTest::newRow("new jig, then automation forces old jig")
        << QList<int>{new_jig, automation, service} << false << 1 << 1 << true << StartupChoices{true, false, true};
    // Because Click goes through the mouse, clicking the disabled New JIG radio does nothing and
    // Old JIG stays checked.
    QTest::newRow("automation, new jig click ignored")
        << QList<int>{automation, new_jig} << false << 1 << 0 << true << StartupChoices{true, true, true};
    QTest::newRow("automation, then manual, new jig")
        << QList<int>{automation, manual, new_jig} << false << 0 << 0 << false << StartupChoices{false, true, false};
  }
  void okTakesTheChoices() {
    QFETCH(QList<int>, clicks);
    QFETCH(bool, enter);
    QFETCH(int, workType);
    QFETCH(int, reservedArea);
    QFETCH(bool, oldJig);
    QFETCH(StartupChoices, expected);
    ModeSettingDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Clicks are applied in list order, so a later click overrides an earlier one in the same
    // group.
    for (int id : clicks) Click(dialog, id);

    if (enter) {
      QTest::keyClick(&dialog, Qt::Key_Return);
    } else {
      // OK is pressed with the same left-end mouse click used for the radios.
      Click(dialog, ModeSettingDialog::kOkId);
    }

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.WorkType(), workType);
    QCOMPARE(dialog.ReservedArea(), reservedArea);
    QCOMPARE(dialog.OldJig(), oldJig);
    // The default-constructed StartupChoices is the base that ApplyModeSetting works from, the
    // same as in the reject test.
    QCOMPARE(ApplyModeSetting(dialog.Answer(dialog.result()), StartupChoices{}), expected);
  }
};

// QTEST_MAIN supplies main() and runs every test slot. The moc include below is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ModeSettingTest)
#include "mode_setting_test.moc"
