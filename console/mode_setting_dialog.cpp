#include "console/mode_setting_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "console/control_id.h"

namespace torvane::console {

namespace {

QRadioButton* AddRadio(QGroupBox* group, const QString& text, int id) {
  auto* radio = new QRadioButton(text, group);
  SetControlId(radio, id);
  group->layout()->addWidget(radio);
  return radio;
}

QGroupBox* AddGroup(QLayout* layout, const QString& title, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  group->setLayout(new QVBoxLayout);
  layout->addWidget(group);
  return group;
}

}  // namespace

ModeSettingDialog::ModeSettingDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("CALDER TORVANE Mode Setting"));

  auto* layout = new QVBoxLayout(this);
  auto* groups = new QHBoxLayout;
  layout->addLayout(groups);

  QGroupBox* work = AddGroup(groups, QStringLiteral("Choose Work Type"), this);
  manual_ = AddRadio(work, QStringLiteral("Manual"), kManualId);
  automation_ = AddRadio(work, QStringLiteral("Automation (ROBOT)"), kAutomationId);

  QGroupBox* area = AddGroup(groups, QStringLiteral("Choose Reserved Area"), this);
  factory_ = AddRadio(area, QStringLiteral("FACTORY Mode"), kFactoryId);
  service_ = AddRadio(area, QStringLiteral("SERVICE Mode"), kServiceId);

  jig_group_ = AddGroup(groups, QStringLiteral("Choose JIG Type"), this);
  SetControlId(jig_group_, kJigGroupId);
  old_jig_radio_ = AddRadio(jig_group_, QStringLiteral("Old JIG"), kOldJigId);
  new_jig_radio_ = AddRadio(jig_group_, QStringLiteral("New JIG"), kNewJigId);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  SetControlId(buttons->button(QDialogButtonBox::Ok), kOkId);
  connect(buttons, &QDialogButtonBox::accepted, this, &ModeSettingDialog::accept);
  layout->addWidget(buttons);

  // Only an operator's click switches the jig choice; the defaults set
  // programmatically must not.
  connect(manual_, &QRadioButton::clicked, this, [this] { EnableJigChoice(true); });
  connect(automation_, &QRadioButton::clicked, this, [this] {
    EnableJigChoice(false);
    old_jig_radio_->setChecked(true);
    new_jig_radio_->setChecked(false);
  });

  ShowDefaults();
}

void ModeSettingDialog::ShowDefaults() {
  manual_->setChecked(true);
  factory_->setChecked(true);
  old_jig_radio_->setChecked(true);
  EnableJigChoice(true);
}

void ModeSettingDialog::EnableJigChoice(bool enabled) {
  // The radios are switched as well as their group: a child disabled on its
  // own stays disabled when only the group comes back.
  jig_group_->setEnabled(enabled);
  old_jig_radio_->setEnabled(enabled);
  new_jig_radio_->setEnabled(enabled);
}

void ModeSettingDialog::showEvent(QShowEvent* event) {
  // Every opening starts from the defaults; a window-system show (restore
  // after minimising) keeps what the operator chose.
  if (!event->spontaneous()) ShowDefaults();
  QDialog::showEvent(event);
}

void ModeSettingDialog::accept() {
  work_type_ = automation_->isChecked() ? 1 : 0;
  reserved_area_ = service_->isChecked() ? 1 : 0;
  old_jig_ = old_jig_radio_->isChecked();
  QDialog::accept();
}

StartupChoices ApplyModeSetting(int dialog_result, const ModeSettingDialog& dialog, StartupChoices initial) {
  return ApplyModeSetting(
      ModeSettingAnswer{dialog_result == QDialog::Accepted, dialog.WorkType(), dialog.ReservedArea(), dialog.OldJig()},
      initial);
}

}  // namespace torvane::console
