/*
 * Builds the About box from two text labels, the second carrying the version from the
 * TORVANE_VERSION build macro, and an OK button that accepts the dialog.
 */
#include "console/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/control_id.h"

namespace torvane::console {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Torvane 정보"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Zovaz Erazedazaz"), this));
  layout->addWidget(new QLabel(QStringLiteral("Version %1").arg(QLatin1String(TORVANE_VERSION)), this));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // The OK button is tagged with kOkId through SetControlId.
  SetControlId(buttons->button(QDialogButtonBox::Ok), kOkId);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace torvane::console
