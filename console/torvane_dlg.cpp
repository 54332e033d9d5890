/*
 * The window side of the console: it builds the widgets, hands each worker report and each routed
 * click to the ConsoleSession, and carries out the ConsoleHost requests the session makes by
 * finding controls by id in controls_. The constructor makes the controls before the session,
 * which is given the window as its host. Startup styles the per-slot bars and labels, runs the
 * session's start-up and only then connects the clicks, so a session that failed to start never
 * gets one. Two QTimers and queued calls let the session schedule its own work on the window's
 * thread. Closing the window is refused until CloseWindow sets closing_.
 */
#include "console/torvane_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QVBoxLayout>

#include "console/CLabel/label.h"
#include "console/console_prompt.h"
#include "console/mode_setting_dialog.h"
#include "console/text_progress_ctrl.h"
#include "console_core/click_routes.h"
#include "console_core/console_records.h"

namespace torvane::console {

namespace {

// The QSettings group and key that hold the remembered flash file, joined as "group/key" by both
// RememberedFlashFile and RememberFlashFile.
const char* const kProfileSection = "WinTorvane_GPRS";
const char* const kProfileKey = "SREPath";

// std::string to QString, read as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QColor Colour(const Rgb& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

CTorvaneDlg::CTorvaneDlg(Options options, QWidget* parent) : ScrollDialog(parent), options_(std::move(options)) {
  // own_prompt_ is made only when the caller gives no prompt, so exactly one of the two is set and
  // prompt() can pick between them without a further check.
  if (options_.prompt == nullptr) own_prompt_ = std::make_unique<QtConsolePrompt>(this);
  CreateControls();
  session_ = std::make_unique<ConsoleSession>(*this, options_);
  // Both timers call the same OnTimer, and which of them fired is not passed on.
  connect(&timer1_, &QTimer::timeout, this, [this] { session_->OnTimer(); });
  connect(&timer2_, &QTimer::timeout, this, [this] { session_->OnTimer(); });
}

// Resetting here drops the session in the destructor body, before the timers, the other members
// and the Qt child widgets are destroyed, so whatever the session touches while going away still
// exists.
CTorvaneDlg::~CTorvaneDlg() { session_.reset(); }

ConsolePrompt& CTorvaneDlg::prompt() { return options_.prompt != nullptr ? *options_.prompt : *own_prompt_; }

QString CTorvaneDlg::session_counts(int n) const {
  // n is 1-based: slot 1 reads entry 0 of kSlotControlIds.
  return static_cast<QLabel*>(Control(kSlotControlIds[static_cast<std::size_t>(n - 1)].counts))->text();
}

bool CTorvaneDlg::Startup() {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  // Each slot adds one tab, "PORT 1" onward, and its bar and status label get their fixed range,
  // colours and font before the session draws anything on them.
  for (int n = 1; n <= kConsoleSlots; ++n) {
    log_tabs_->addTab(QStringLiteral("PORT %1").arg(n));
    CTextProgressCtrl* bar = progress(n);
    bar->SetRange(kBarRangeMin, kBarRangeMax);
    bar->SetBgColour(palette().color(QPalette::Button));
    bar->SetTextBkColour(Colour(kBarTextBkColour));
    bar->SetTextColour(Colour(kBarTextColour));
    CLabel* label = status_label(n);
    label->SetFontBold(kStatusFontBold);
    label->SetFontSize(kStatusFontPoints);
  }
  // On failure the clicks stay unconnected and the scroll setup is skipped, so the window can only
  // be closed.
  if (!session_->Startup()) return false;
  ConnectControls();
  InitScrollDialog();
  return true;
}

void CTorvaneDlg::ConnectControls() {
  // A combo box routes the operator's choice (activated), never an index the
  // session set; the tabs route every change of the tab shown.
  for (const ClickRoute& r : ClickRoutes()) {
    QWidget* control = Control(r.id);
    // A pointer into the static vector from ClickRoutes, which lives as long as the program, so
    // capturing it in the lambda is sound.
    const ClickRoute* route = &r;
    auto deliver = [this, route](int value) { Deliver(*route, *session_, value); };
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
      connect(combo, qOverload<int>(&QComboBox::activated), this, deliver);
    } else if (auto* tabs = qobject_cast<QTabBar*>(control)) {
      connect(tabs, &QTabBar::currentChanged, this, deliver);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // clicked(bool) becomes 1 or 0. Press routes ignore the value, and toggle routes read
      // non-zero as on.
      connect(button, &QAbstractButton::clicked, this, [deliver](bool on) { deliver(on ? 1 : 0); });
    }
  }
}

// --- the workers' reports go to the session ---

void CTorvaneDlg::Progress(JobRef job, std::uint32_t percent) { session_->Progress(job, percent); }
// Each report only forwards to the session, which decides what is drawn and sends it back through
// the ConsoleHost calls below.
void CTorvaneDlg::StageStarted(JobRef job, JobStage stage) { session_->StageStarted(job, stage); }
void CTorvaneDlg::WriteStepStarted(JobRef job) { session_->WriteStepStarted(job); }
void CTorvaneDlg::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  session_->NvmPhaseChanged(job, phase);
}
void CTorvaneDlg::JobSucceeded(JobRef job) { session_->JobSucceeded(job); }
void CTorvaneDlg::JobStopped(JobRef job) { session_->JobStopped(job); }
void CTorvaneDlg::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                            const JobFailure& failure) {
  session_->JobFailed(job, code, com_number, failure);
}
void CTorvaneDlg::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  session_->PowerRequest(job, command, delay_ms);
}
void CTorvaneDlg::SendLogLine(JobRef job, std::string_view text) {
  session_->SendLogLine(job, text);
}

// --- what the session asks of the window ---

QWidget* CTorvaneDlg::Control(int id) const {
  // An unknown id yields nullptr, and every host call below checks or casts it, so asking for a
  // missing control does nothing.
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void CTorvaneDlg::ShowControl(int id, bool shown) {
  if (QWidget* w = Control(id)) w->setVisible(shown);
}

void CTorvaneDlg::EnableControl(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void CTorvaneDlg::SetControlText(int id, const std::string& text) {
  // Three casts are tried in turn, and at most one matches. A combo, a list or an unknown id is
  // silently left as it was.
  QWidget* w = Control(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(text));
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(text));
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(text));
}

void CTorvaneDlg::CheckControl(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setChecked(checked);
}

bool CTorvaneDlg::IsChecked(int id) const {
  const auto* b = qobject_cast<const QAbstractButton*>(Control(id));
  // false both when the button is unchecked and when the id is not a button at all.
  return b != nullptr && b->isChecked();
}

void CTorvaneDlg::SetComboItems(int id, const std::vector<std::string>& items) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  // Clearing and refilling changes the current index from code, which emits no activated signal,
  // so the session is not called back by its own update.
  combo->clear();
  for (const std::string& item : items) combo->addItem(Q(item));
}

void CTorvaneDlg::SetComboIndex(int id, int index) {
  if (auto* combo = qobject_cast<QComboBox*>(Control(id))) combo->setCurrentIndex(index);
}

int CTorvaneDlg::ComboIndex(int id) const {
  const auto* combo = qobject_cast<const QComboBox*>(Control(id));
  // -1 for a non-combo id, which is also what an empty combo reports.
  return combo == nullptr ? -1 : combo->currentIndex();
}

void CTorvaneDlg::SetListLines(int id, const std::vector<std::string>& lines) {
  auto* list = qobject_cast<QListWidget*>(Control(id));
  if (list == nullptr) return;
  list->clear();
  for (const std::string& line : lines) list->addItem(Q(line));
}

void CTorvaneDlg::SetBar(int n, const BarLook& look) {
  CTextProgressCtrl* bar = progress(n);
  bar->SetShowText(look.show_text);
  bar->SetText(Q(look.text));
  bar->SetBarColour(Colour(look.bar_colour));
  bar->SetPos(look.pos);
}

void CTorvaneDlg::SetStatus(int n, const LabelLook& look) {
  CLabel* label = status_label(n);
  label->SetTextColor(Colour(look.text_colour));
  label->SetBkColor(Colour(look.background));
  label->SetText(Q(look.text));
}

void CTorvaneDlg::SetModeLabel(const LabelLook& look) {
  mode_label_->SetTextColor(Colour(look.text_colour));
  mode_label_->SetBkColor(Colour(look.background));
  mode_label_->SetText(Q(look.text));
  mode_label_->update();
}

void CTorvaneDlg::SetRecipeCaption(const std::string& text) {
  // An empty caption restores the bare title, and any other caption is appended as "title -
  // caption".
  setWindowTitle(text.empty() ? QString::fromUtf8(kWindowTitle)
                              : QString::fromUtf8(kWindowTitle) + QStringLiteral(" - ") + Q(text));
}

void CTorvaneDlg::SetModelMatch(const std::string& text, bool warning) {
  model_match_->setText(Q(text));
  model_match_->setStyleSheet(warning ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
}

void CTorvaneDlg::SetLogText(const std::string& text) {
  QString shown = Q(text);
  // CRLF line ends are cut to "\n" so each line break counts once. The view is then scrolled to
  // the bottom to show the newest line.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  log_view_->setPlainText(shown);
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

void CTorvaneDlg::AppendLogLine(const std::string& line) {
  log_view_->appendPlainText(Q(line));
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

int CTorvaneDlg::CurrentLogTab() const { return log_tabs_->currentIndex(); }

void CTorvaneDlg::Message(const std::string& text) { prompt().Message(Q(text)); }
bool CTorvaneDlg::OkCancel(const std::string& text) { return prompt().OkCancel(Q(text)); }
bool CTorvaneDlg::YesNo(const std::string& text, bool stop_icon) { return prompt().YesNo(Q(text), stop_icon); }

ChosenFile CTorvaneDlg::ChooseFlashFile(const std::string& start_dir) {
  const QString path = prompt().ChooseFlashFile(QFile::decodeName(start_dir.c_str()));
  // An empty path, as when the prompt is cancelled, gives an empty ChosenFile. Otherwise the first
  // field is UTF-8 with Qt's separators, and the second is the local 8-bit form with native
  // separators.
  if (path.isEmpty()) return {};
  // The core opens files with the system's 8-bit names (the ANSI code page on
  // Windows) and shows them in its own logs with the native separators.
  return ChosenFile{path.toStdString(), QFile::encodeName(QDir::toNativeSeparators(path)).toStdString()};
}

std::string CTorvaneDlg::AskText(const std::string& question, const std::string& initial) {
  return prompt().AskText(Q(question), Q(initial)).toStdString();
}

ModeSettingAnswer CTorvaneDlg::RunModeSetting() {
  ModeSettingDialog dialog(this);
  // run_mode_dialog lets a caller answer without a modal loop. Its int is handed to Answer exactly
  // as an exec() result would be.
  const int result = options_.run_mode_dialog ? options_.run_mode_dialog(dialog) : dialog.exec();
  return dialog.Answer(result);
}

std::string CTorvaneDlg::RememberedFlashFile() {
  QSettings profile;
  // Uses the application's default QSettings and gives an empty string when nothing was stored
  // yet.
  return profile.value(QStringLiteral("%1/%2").arg(kProfileSection, kProfileKey)).toString().toStdString();
}

void CTorvaneDlg::RememberFlashFile(const std::string& display) {
  QSettings profile;
  profile.setValue(QStringLiteral("%1/%2").arg(kProfileSection, kProfileKey), Q(display));
}

void CTorvaneDlg::Post(std::function<void()> work) {
  // Queued even when called on the window's thread, so the work runs later from the event loop and
  // not inside the caller. Qt drops it if the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CTorvaneDlg::StartTimer(int timer, std::chrono::milliseconds period) {
  (timer == 1 ? timer1_ : timer2_).start(period);
}

void CTorvaneDlg::StopTimer(int timer) { (timer == 1 ? timer1_ : timer2_).stop(); }

void CTorvaneDlg::RunLater(std::chrono::milliseconds delay, std::function<void()> work) {
  // With the window as context, the call is cancelled if the window is destroyed before the delay
  // ends.
  QTimer::singleShot(delay, this, std::move(work));
}

void CTorvaneDlg::CloseWindow() {
  // closing_ is set before done() so that closeEvent accepts the close that follows and does not
  // hand it back to the session.
  closing_ = true;
  done(QDialog::Accepted);
}

// --- leaving ---

void CTorvaneDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Return and Enter are swallowed so they press no button. Escape is swallowed so it never
    // reaches QDialog's handling, which would call reject.
    case Qt::Key_Escape: event->accept(); return;
    default: ScrollDialog::keyPressEvent(event);
  }
}

void CTorvaneDlg::reject() {
  // Escape never closes the console; only "Exit Prog" and the window's close do.
}

void CTorvaneDlg::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The operator's close is refused and turned into Exit Prog. The session ends the window through
  // CloseWindow, after which a close is accepted.
  event->ignore();
  session_->OnExitProg();
}

void CTorvaneDlg::ShowStationRecords() {
  ConsoleRecords* records = session_->records();
  // No records object means no box is shown.
  if (records == nullptr) return;
  QDialog box(this);
  box.setWindowTitle(QStringLiteral("Job records of %1").arg(Q(records->station_name())));
  // The text edit and layout are owned by the stack box and go with it once the modal exec
  // returns.
  auto* text = new QPlainTextEdit(&box);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setPlainText(Q(records->StationRecordsText(500)));
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(text);
  box.resize(900, 500);
  box.exec();
}

}  // namespace torvane::console
