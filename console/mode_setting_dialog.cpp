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

  // The operator's choices (click or arrow key) go to the rules; the
  // radios that Show() sets do not.
  for (QRadioButton* radio : {manual_, automation_, factory_, service_, old_jig_radio_, new_jig_radio_}) {
    connect(radio, &QRadioButton::toggled, this, [this, id = ControlId(radio)](bool on) {
      if (!on || showing_) return;
      state_.Click(id);
      Show();
    });
  }

  ShowDefaults();
}

void ModeSettingDialog::ShowDefaults() {
  state_ = ModeSettingState::Defaults();
  Show();
}

void ModeSettingDialog::Show() {
  showing_ = true;
  // Checking one radio of a group unchecks the other.
  (state_.automation ? automation_ : manual_)->setChecked(true);
  (state_.service ? service_ : factory_)->setChecked(true);
  (state_.new_jig ? new_jig_radio_ : old_jig_radio_)->setChecked(true);
  // The radios are switched as well as their group: a child disabled on its
  // own stays disabled when only the group comes back.
  jig_group_->setEnabled(state_.jig_enabled);
  old_jig_radio_->setEnabled(state_.jig_enabled);
  new_jig_radio_->setEnabled(state_.jig_enabled);
  showing_ = false;
}

void ModeSettingDialog::showEvent(QShowEvent* event) {
  // Every opening starts from the defaults; a window-system show (restore
  // after minimising) keeps what the operator chose.
  if (!event->spontaneous()) ShowDefaults();
  QDialog::showEvent(event);
}

void ModeSettingDialog::accept() {
  taken_ = state_.Answer();
  QDialog::accept();
}

ModeSettingAnswer ModeSettingDialog::Answer(int dialog_result) const {
  ModeSettingAnswer answer = taken_;
  answer.ok = dialog_result == QDialog::Accepted;
  return answer;
}

}  // namespace torvane::console
