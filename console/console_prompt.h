#pragma once
// The console's message boxes, questions and file choice. The window asks
// through this interface so that tests answer in its place; the program
// uses QtConsolePrompt.

#include <QString>

#include <string_view>

#include "platform/operator_prompt.h"

class QWidget;

namespace torvane::console {

class PostedConsoleSink;

class ConsolePrompt : public OperatorPrompt {
 public:
  // A modal message with OK.
  virtual void Message(const QString& text) = 0;
  // OK/Cancel: true for OK.
  virtual bool OkCancel(const QString& text) = 0;
  // Yes/No, with the stop icon when `stop_icon`: true for Yes.
  virtual bool YesNo(const QString& text, bool stop_icon) = 0;
  // The flash load file, starting in `start_dir`; empty when cancelled.
  virtual QString ChooseFlashFile(const QString& start_dir) = 0;
  // A line of text for `question`, offered as `initial`; empty when
  // cancelled. Prompts that ask nothing give `initial`.
  virtual QString AskText(const QString& question, const QString& initial) {
    (void)question;
    return initial;
  }

  // The core's prompts, from any thread (workers included).
  void ShowMessage(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;

  // Workers' prompts run on the window's thread through `sink`; without it
  // (or on the window's thread) they run directly.
  void SetSink(PostedConsoleSink* sink) { sink_ = sink; }

 private:
  PostedConsoleSink* sink_ = nullptr;
};

// Message boxes and the open-file dialog, parented to the console window.
class QtConsolePrompt : public ConsolePrompt {
 public:
  explicit QtConsolePrompt(QWidget* parent) : parent_(parent) {}
  void Message(const QString& text) override;
  bool OkCancel(const QString& text) override;
  bool YesNo(const QString& text, bool stop_icon) override;
  QString ChooseFlashFile(const QString& start_dir) override;
  QString AskText(const QString& question, const QString& initial) override;

 private:
  QWidget* parent_;
};

}  // namespace torvane::console
