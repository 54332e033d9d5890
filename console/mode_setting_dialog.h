#pragma once
// The Mode Setting dialog that the console runs once during its start-up,
// before its own window shows: is a handler (robot) driving the station, does
// it load factory or service reserved areas, which jig holds the handsets.
// Nothing of it is kept between runs; every opening shows the same defaults.

#include <QDialog>

#include "console_core/console_session.h"

class QGroupBox;
class QRadioButton;
class QShowEvent;

namespace torvane::console {

class ModeSettingDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kOkId = 1;  // IDOK
  static constexpr int kManualId = 1079;
  static constexpr int kAutomationId = 1106;
  static constexpr int kFactoryId = 1102;
  static constexpr int kServiceId = 1103;
  static constexpr int kOldJigId = 1080;
  static constexpr int kNewJigId = 1107;
  static constexpr int kJigGroupId = 1111;

  explicit ModeSettingDialog(QWidget* parent = nullptr);

  // The choices as taken when the operator pressed OK. They are meaningful
  // only after the dialog ended Accepted; before that they hold the opening
  // defaults (Manual, factory, old jig).
  // 0 "Manual", 1 "Automation (ROBOT)".
  int WorkType() const { return work_type_; }
  // 0 "FACTORY Mode", 1 "SERVICE Mode".
  int ReservedArea() const { return reserved_area_; }
  bool OldJig() const { return old_jig_; }

  // OK, and Enter on the default button: take the choices, then close
  // Accepted. Escape and the close box reject and take nothing.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowDefaults();
  void EnableJigChoice(bool enabled);

  QRadioButton* manual_ = nullptr;
  QRadioButton* automation_ = nullptr;
  QRadioButton* factory_ = nullptr;
  QRadioButton* service_ = nullptr;
  QGroupBox* jig_group_ = nullptr;
  QRadioButton* old_jig_radio_ = nullptr;
  QRadioButton* new_jig_radio_ = nullptr;

  int work_type_ = 0;
  int reserved_area_ = 0;
  bool old_jig_ = true;
};

// Applies the dialog's outcome to `initial`. Only an Accepted `dialog_result`
// changes anything, and then only in one direction per field: "Manual"
// clears automation, "SERVICE Mode" clears factory, a checked "Old JIG" sets
// old_jig; the other choices leave their field as it was.
StartupChoices ApplyModeSetting(int dialog_result, const ModeSettingDialog& dialog, StartupChoices initial);

}  // namespace torvane::console
