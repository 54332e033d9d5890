// The console's controls as Qt widgets: each kind of the console's layout
// (console_core/console_layout.h) turned into its widget, at its place.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

#include "console/CLabel/label.h"
#include "console/about_dialog.h"
#include "console/control_id.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "console_core/console_layout.h"

namespace torvane::console {

namespace {

// The mode label, as the console has always shown it.
constexpr int kModeLabelPoints = 14;

// LayoutRect values are used as pixels in the coordinates of the content widget.
void Place(QWidget* widget, const LayoutRect& r) { widget->setGeometry(r.x, r.y, r.width, r.height); }

QPushButton* PushButton(QWidget* parent, const QString& text) {
  auto* button = new QPushButton(text, parent);
  // Enter never presses a button of the console.
  button->setAutoDefault(false);
  // Cleared as well, so no button is the dialog's default one either.
  button->setDefault(false);
  return button;
}

}  // namespace

// Every widget is a child of content(). The group box and progress cases return early and skip the
// shared tail: the group box gets no id and no disabled flag, and the bar registers itself.
QWidget* CTorvaneDlg::CreateControl(const ConsoleControl& c) {
  QWidget* parent = content();
  const QString caption = QString::fromUtf8(c.caption.c_str());
  QWidget* widget = nullptr;
  switch (c.kind) {
    case ControlKind::kCaption: widget = new QLabel(caption, parent); break;
    case ControlKind::kButton: widget = PushButton(parent, caption); break;
    case ControlKind::kCheck: {
      auto* check = new QCheckBox(caption, parent);
      check->setChecked(c.Has(kCheckedAtStart));
      widget = check;
      break;
    }
    case ControlKind::kCombo: {
      auto* combo = new QComboBox(parent);
      // A combo starts filled with the entries given for its id, and these may later be replaced
      // by SetComboItems.
      for (const std::string& entry : InitialComboEntries(c.id)) combo->addItem(QString::fromStdString(entry));
      widget = combo;
      break;
    }
    case ControlKind::kEdit:
    case ControlKind::kReadOnlyEdit: {
      auto* edit = new QLineEdit(caption, parent);
      edit->setReadOnly(c.kind == ControlKind::kReadOnlyEdit);
      widget = edit;
      break;
    }
    case ControlKind::kList: widget = new QListWidget(parent); break;
    case ControlKind::kGroupBox: {
      auto* group = new QGroupBox(caption, parent);
      // A frame round controls made before it: it goes below them.
      Place(group, c.rect);
      group->lower();
      return group;
    }
    case ControlKind::kModeRadio:
    case ControlKind::kToggleButton: {
      QPushButton* button = PushButton(parent, caption);
      button->setCheckable(true);
      // Mode radios are auto-exclusive among themselves because all share content() as parent, so
      // checking one unchecks the others. Toggle buttons stay independent.
      button->setAutoExclusive(c.kind == ControlKind::kModeRadio);
      widget = button;
      break;
    }
    case ControlKind::kProgress: {
      // The sunken edge is a frame round the bar.
      auto* frame = new QFrame(parent);
      frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      frame->setLineWidth(1);
      Place(frame, c.rect);
      // The bar is a sibling of the frame, not its child, so it is placed in content coordinates
      // inset by 1 px. A rect of 10,20,100,16 puts the bar at 11,21,98,14. Only the bar carries
      // the id.
      auto* bar = new CTextProgressCtrl(parent);
      SetControlId(bar, c.id);
      controls_[c.id] = bar;
      Place(bar, LayoutRect{c.rect.x + 1, c.rect.y + 1, c.rect.width - 2, c.rect.height - 2});
      return bar;
    }
    case ControlKind::kClock: {
      auto* clock = new QLabel(caption, parent);
      clock->setAlignment(Qt::AlignCenter);
      clock->setFrameShape(QFrame::Panel);
      clock->setFrameShadow(QFrame::Sunken);
      widget = clock;
      break;
    }
    case ControlKind::kStatusLabel:
    case ControlKind::kModeLabel: {
      auto* label = new CLabel(parent);
      label->SetAlignment(Qt::AlignCenter);
      // Only the mode label is styled here. Status labels get their bold flag and size in Startup.
      if (c.kind == ControlKind::kModeLabel) {
        label->SetFontBold(true);
        label->SetFontSize(kModeLabelPoints);
        label->SetTextColor(QColor(255, 255, 255));
      }
      widget = label;
      break;
    }
    case ControlKind::kCounts: widget = new QLabel(caption, parent); break;
    case ControlKind::kNote: {
      auto* note = new QLabel(caption, parent);
      note->setWordWrap(true);
      note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      widget = note;
      break;
    }
    case ControlKind::kTabs: {
      auto* tabs = new QTabBar(parent);
      tabs->setDrawBase(false);
      widget = tabs;
      break;
    }
    case ControlKind::kLogView: {
      auto* log = new QPlainTextEdit(parent);
      log->setReadOnly(true);
      log->setLineWrapMode(QPlainTextEdit::NoWrap);
      log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      widget = log;
      break;
    }
  }
  if (c.Has(kDisabledAtStart)) widget->setEnabled(false);
  // Controls with kNoId, such as plain captions, are never registered, so the session cannot reach
  // them.
  if (c.id != kNoId) {
    SetControlId(widget, c.id);
    controls_[c.id] = widget;
  }
  // The shared tail places every control that did not return early at its layout rect.
  Place(widget, c.rect);
  return widget;
}

void CTorvaneDlg::CreateControls() {
  // The content is sized to the whole layout first, so every control's rect lies within it.
  content()->resize(kLayoutWidth, kLayoutHeight);
  for (const ConsoleControl& c : ConsoleControls()) CreateControl(c);

  // The window keeps direct pointers to the controls it writes to itself. Each cast relies on the
  // layout giving that id the matching kind, and an id missing from the layout leaves the pointer
  // null.
  log_tabs_ = static_cast<QTabBar*>(Control(kIdLogTabs));
  log_view_ = static_cast<QPlainTextEdit*>(Control(kIdLogView));
  mode_label_ = static_cast<CLabel*>(Control(kIdModeLabel));
  model_match_ = static_cast<QLabel*>(Control(kIdModelMatch));
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    const SlotControlIds& ids = kSlotControlIds[i];
    progress_[i] = static_cast<CTextProgressCtrl*>(Control(ids.progress));
    clocks_[i] = static_cast<QLabel*>(Control(ids.clock));
    status_[i] = static_cast<CLabel*>(Control(ids.status));
  }

  // The About entry. Qt has no portable system menu: the entry sits in the
  // window's context menu (right click anywhere on the window) and on F1.
  auto* about = new QAction(QString::fromUtf8(kAboutEntryText), this);
  // The object name and id property match those given to controls, so the action can be found the
  // same way a control is.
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
  // A right click anywhere shows the window's actions, About and the records list, as its context
  // menu.
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace torvane::console
