#pragma once
// The small About box behind the system menu's "Torvane 정보(&A)..." entry.

#include <QDialog>

namespace torvane::console {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kOkId = 1;  // IDOK

  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace torvane::console
