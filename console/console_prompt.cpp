#include "console/console_prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>

#include "console_core/image_file_types.h"
#include "console_core/posted_console_sink.h"

namespace torvane::console {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The message boxes carry the program's name as their caption.
const QString kCaption = QStringLiteral("Torvane");

}  // namespace

void ConsolePrompt::ShowMessage(std::string_view text) {
  const QString message = FromUtf8(text);
  auto show = [this, message] { Message(message); };
  if (sink_ == nullptr) {
    show();
  } else {
    // A closed window shows nothing more.
    sink_->RunOnWindowThread(show);
  }
}

bool ConsolePrompt::AskOkCancel(std::string_view text) {
  const QString question = FromUtf8(text);
  // Shared, not on this stack: a window that closes while the question is
  // open lets this thread go before the answer comes.
  auto ok = std::make_shared<bool>(false);
  auto ask = [this, question, ok] { *ok = OkCancel(question); };
  if (sink_ == nullptr) {
    ask();
    return *ok;
  }
  // A closed window answers Cancel.
  return sink_->RunOnWindowThread(ask) && *ok;
}

void QtConsolePrompt::Message(const QString& text) { QMessageBox::information(parent_, kCaption, text); }

bool QtConsolePrompt::OkCancel(const QString& text) {
  return QMessageBox::question(parent_, kCaption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
         QMessageBox::Ok;
}

bool QtConsolePrompt::YesNo(const QString& text, bool stop_icon) {
  QMessageBox box(stop_icon ? QMessageBox::Critical : QMessageBox::Question, kCaption, text,
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString QtConsolePrompt::ChooseFlashFile(const QString& start_dir) {
  return QFileDialog::getOpenFileName(parent_, QStringLiteral("Open"), start_dir, FromUtf8(QtFileFilter()));
}

QString QtConsolePrompt::AskText(const QString& question, const QString& initial) {
  bool ok = false;
  const QString text = QInputDialog::getText(parent_, QStringLiteral("Open"), question, QLineEdit::Normal, initial, &ok);
  return ok ? text : QString();
}

}  // namespace torvane::console
