// The console's controls: ids, captions and places. Geometry is in pixels of
// the full layout; the scroll frame lets a smaller window reach all of it.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QAction>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "console/CLabel/label.h"
#include "console/about_dialog.h"
#include "console/control_id.h"
#include "console/console_prompt.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"

namespace torvane::console {

namespace {

constexpr int kLayoutWidth = 1200;
constexpr int kLayoutHeight = 700;
constexpr int kSlotTop = 34;
constexpr int kSlotPitch = 34;

void Place(QWidget* widget, int x, int y, int w, int h) { widget->setGeometry(x, y, w, h); }

QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w, int h = 24) {
  auto* label = new QLabel(text, parent);
  Place(label, x, y, w, h);
  return label;
}

}  // namespace

template <typename T>
T* CTorvaneDlg::Add(int id, const QString& caption, int x, int y, int w, int h) {
  T* widget = new T(content());
  if constexpr (std::is_base_of_v<QAbstractButton, T>) widget->setText(caption);
  if constexpr (std::is_same_v<T, QPushButton>) {
    // Enter never presses a button of the console.
    widget->setAutoDefault(false);
    widget->setDefault(false);
  }
  SetControlId(widget, id);
  controls_[id] = widget;
  Place(widget, x, y, w, h);
  return widget;
}

void CTorvaneDlg::CreateControls() {
  content()->resize(kLayoutWidth, kLayoutHeight);

  // Configuration, left column.
  Caption(content(), QStringLiteral("HW Platform"), 10, 10, 90);
  hw_platform_ = Add<QComboBox>(kIdHwPlatform, {}, 100, 10, 250, 26);
  Add<QPushButton>(kIdApplyPf, QStringLiteral("Apply PF"), 355, 10, 95, 26);
  Add<QPushButton>(kIdChangePf, QStringLiteral("Change PF"), 355, 10, 95, 26);

  flash_file_edit_ = Add<QLineEdit>(kIdFlashFile, {}, 10, 44, 340, 26);
  flash_file_edit_->setReadOnly(true);
  Add<QPushButton>(kIdOpen, QStringLiteral("OPEN"), 355, 44, 95, 26);

  auto* area_group = new QGroupBox(QStringLiteral("Reserved Area"), content());
  Place(area_group, 6, 76, 448, 112);
  area_group->lower();
  area_list_ = Add<QListWidget>(kIdAreaList, {}, 14, 98, 200, 82);
  auto* area_start = Add<QLineEdit>(kIdAreaStart, {}, 222, 98, 100, 26);
  auto* area_end = Add<QLineEdit>(kIdAreaEnd, {}, 222, 130, 100, 26);
  area_start->setEnabled(false);
  area_end->setEnabled(false);
  Add<QPushButton>(kIdApplyArea, QStringLiteral("Apply Area"), 330, 98, 116, 26);
  Add<QPushButton>(kIdChangeArea, QStringLiteral("Change Area"), 330, 98, 116, 26);
  // Beside the regions it decided: which model table row the chosen platform took.
  model_match_ = Add<QLabel>(kIdModelMatch, {}, 222, 157, 228, 30);
  model_match_->setWordWrap(true);
  model_match_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  Caption(content(), QStringLiteral("Start  Port :"), 10, 198, 95);
  auto* start_port = Add<QComboBox>(kIdStartPort, {}, 105, 198, 120, 26);
  for (int p = 1; p <= kStartPortEntries; ++p) start_port->addItem(QStringLiteral("Port %1").arg(p));
  Caption(content(), QStringLiteral("PWR Model:"), 10, 230, 95);
  auto* pwr_model = Add<QComboBox>(kIdPwrModel, {}, 105, 230, 120, 26);
  for (const char* model : kPwrModels) pwr_model->addItem(QString::fromUtf8(model));
  Caption(content(), QStringLiteral("Baud Rate: "), 10, 262, 95);
  auto* baud = Add<QComboBox>(kIdBaudRate, {}, 105, 262, 120, 26);
  for (const char* rate : kBaudRateTexts) baud->addItem(QString::fromUtf8(rate));

  Add<QCheckBox>(kIdPowerControl, QStringLiteral("Power Control"), 250, 198, 200, 22);
  Add<QCheckBox>(kIdDifferentOnly, QStringLiteral("Different Only"), 250, 220, 200, 22);
  Add<QCheckBox>(kIdUserDataErase, QStringLiteral("User data Area Erase"), 250, 242, 200, 22);
  Add<QCheckBox>(kIdSaveLog, QStringLiteral("Save Log"), 250, 264, 200, 22);
  Add<QCheckBox>(kIdVerifyMode, QStringLiteral("Verify Mode"), 250, 286, 200, 22);
  // Beyond the old console: the read-back of what was programmed, on unless
  // the operator turns it off.
  auto* verify_after = Add<QCheckBox>(kIdVerifyAfter, QStringLiteral("Verify after download"), 10, 292, 230, 22);
  verify_after->setChecked(true);

  Add<QPushButton>(kIdApplyCfg, QStringLiteral("Apply CFG"), 10, 320, 140, 32);
  Add<QPushButton>(kIdChangeCfg, QStringLiteral("Change CFG"), 10, 320, 140, 32);
  Add<QPushButton>(kIdSelectAll, QStringLiteral("Select ALL"), 160, 320, 140, 32);

  auto* auto_mode = Add<QPushButton>(kIdAutoMode, QStringLiteral("Auto. Mode"), 10, 362, 140, 32);
  auto* man_mode = Add<QPushButton>(kIdManMode, QStringLiteral("Man. Mode"), 160, 362, 140, 32);
  auto* lca_mode = Add<QPushButton>(kIdLcaMode, QStringLiteral("LCA Mode"), 310, 362, 140, 32);
  for (QPushButton* b : {auto_mode, man_mode, lca_mode}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
  }
  sound_pause_ = Add<QPushButton>(kIdSoundPause, QStringLiteral("SOUND ON && PAUSE"), 10, 404, 140, 32);
  sound_pause_->setCheckable(true);
  Add<QPushButton>(kIdDownloadAll, QStringLiteral("Download All"), 160, 404, 140, 32);
  Add<QPushButton>(kIdExitProg, QStringLiteral("Exit Prog"), 310, 404, 140, 32);

  mode_label_ = Add<CLabel>(kIdModeLabel, {}, 10, 450, 440, 34);
  mode_label_->SetFontBold(true);
  mode_label_->SetFontSize(14);
  mode_label_->SetAlignment(Qt::AlignCenter);
  mode_label_->SetTextColor(QColor(255, 255, 255));

  // The slot rows, right of the configuration.
  Caption(content(), QStringLiteral("Port"), 470, 8, 70);
  Caption(content(), QStringLiteral("Progress"), 620, 8, 120);
  Caption(content(), QStringLiteral("Time"), 880, 8, 50);
  Caption(content(), QStringLiteral("Status"), 935, 8, 100);
  Caption(content(), QStringLiteral("Session"), 1122, 8, 75);
  for (int n = 1; n <= kConsoleSlots; ++n) CreateSlotRow(n, kSlotTop + (n - 1) * kSlotPitch);

  // The log view.
  log_tabs_ = Add<QTabBar>(kIdLogTabs, {}, 470, kSlotTop + kConsoleSlots * kSlotPitch + 6, 640, 28);
  log_tabs_->setDrawBase(false);
  log_view_ = Add<QPlainTextEdit>(kIdLogView, {}, 470, kSlotTop + kConsoleSlots * kSlotPitch + 34, 640, 330);
  log_view_->setReadOnly(true);
  log_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  trace_debug_box_ = Add<QCheckBox>(kIdTraceDebug, QStringLiteral("Trace Debug"), 10, 500, 200, 22);

  // The About entry. Qt has no portable system menu: the entry sits in the
  // window's context menu (right click anywhere on the window) and on F1.
  auto* about = new QAction(QStringLiteral("Torvane 정보(&A)..."), this);
  about->setObjectName(ControlObjectName(kIdAboutCommand));
  about->setProperty(kControlIdProperty, kIdAboutCommand);
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, [this] {
    AboutDialog box(this);
    box.exec();
  });
  addAction(about);
  auto* records = new QAction(QStringLiteral("Job records of this station..."), this);
  connect(records, &QAction::triggered, this, &CTorvaneDlg::ShowStationRecords);
  addAction(records);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CTorvaneDlg::CreateSlotRow(int n, int y) {
  const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
  const auto i = static_cast<std::size_t>(n - 1);
  Add<QCheckBox>(ids.port_check, QStringLiteral("PORT%1").arg(n), 470, y + 3, 70, 24);
  Add<QPushButton>(ids.go_button, QStringLiteral("GO%1").arg(n), 545, y, 70, 28);
  // A sunken frame round the bar, as a progress control has: an idle bar
  // is painted in the window's own colour and would not be seen.
  auto* frame = new QFrame(content());
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame->setLineWidth(1);
  Place(frame, 619, y, 257, 28);
  progress_[i] = Add<CTextProgressCtrl>(ids.progress, {}, 620, y + 1, 255, 26);
  clocks_[i] = Add<QLabel>(ids.clock, {}, 880, y + 1, 50, 26);
  clocks_[i]->setText(QStringLiteral("00:00"));
  clocks_[i]->setAlignment(Qt::AlignCenter);
  clocks_[i]->setFrameShape(QFrame::Panel);
  clocks_[i]->setFrameShadow(QFrame::Sunken);
  status_[i] = Add<CLabel>(ids.status, {}, 935, y + 1, 180, 26);
  status_[i]->SetAlignment(Qt::AlignCenter);
  // Beyond the old console: the slot's passes and failures this session.
  Add<QLabel>(ids.counts, {}, 1122, y + 1, 75, 26);
}

}  // namespace torvane::console
