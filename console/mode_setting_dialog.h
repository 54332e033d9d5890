#pragma once
// The Mode Setting dialog that the console runs once during its start-up,
// before its own window shows: is a handler (robot) driving the station, does
// it load factory or service reserved areas, which jig holds the handsets.
// Nothing of it is kept between runs; every opening shows the same defaults.
// The rules are console_core/mode_setting.h's; the dialog shows their state.

#include <QDialog>

#include "console_core/control_ids.h"
#include "console_core/mode_setting.h"

class QGroupBox;
class QRadioButton;
class QShowEvent;

namespace torvane::console {

class ModeSettingDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kOkId = kIdOk;
  static constexpr int kManualId = kIdModeManual;
  static constexpr int kAutomationId = kIdModeAutomation;
  static constexpr int kFactoryId = kIdModeFactory;
  static constexpr int kServiceId = kIdModeService;
  static constexpr int kOldJigId = kIdModeOldJig;
  static constexpr int kNewJigId = kIdModeNewJig;
  static constexpr int kJigGroupId = kIdModeJigGroup;

  explicit ModeSettingDialog(QWidget* parent = nullptr);

  // The choices as taken when the operator pressed OK. They are meaningful
  // only after the dialog ended Accepted; before that they hold the opening
  // defaults (Manual, factory, old jig).
  // 0 "Manual", 1 "Automation (ROBOT)".
  int WorkType() const { return taken_.work_type; }
  // 0 "FACTORY Mode", 1 "SERVICE Mode".
  int ReservedArea() const { return taken_.reserved_area; }
  bool OldJig() const { return taken_.old_jig; }
  // The answer for the console: the choices taken, with `ok` for a
  // `dialog_result` of Accepted.
  ModeSettingAnswer Answer(int dialog_result) const;

  // OK, and Enter on the default button: take the choices, then close
  // Accepted. Escape and the close box reject and take nothing.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowDefaults();
  // The radios as `state_` has them.
  void Show();

  QRadioButton* manual_ = nullptr;
  QRadioButton* automation_ = nullptr;
  QRadioButton* factory_ = nullptr;
  QRadioButton* service_ = nullptr;
  QGroupBox* jig_group_ = nullptr;
  QRadioButton* old_jig_radio_ = nullptr;
  QRadioButton* new_jig_radio_ = nullptr;

  ModeSettingState state_;
  bool showing_ = false;  // Show() is setting the radios: no click of the operator's
  ModeSettingAnswer taken_ = ModeSettingState::Defaults().Answer();
};

}  // namespace torvane::console
