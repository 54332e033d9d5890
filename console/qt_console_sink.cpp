#include "console/qt_console_sink.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

namespace torvane::console {

QtConsoleSink::QtConsoleSink(WorkerMessageHandler& handler, QObject* parent) : QObject(parent), handler_(handler) {}

QtConsoleSink::~QtConsoleSink() { Close(); }

void QtConsoleSink::Post(std::uint32_t slot_index, ConsoleMessage message, std::uint32_t wparam,
                         std::uint32_t lparam) {
  Deliver(
      [this, slot_index, message, wparam, lparam] { handler_.OnWorkerMessage(slot_index, message, wparam, lparam); },
      false);
}

void QtConsoleSink::WriteStepStarted(std::uint32_t slot_index) {
  Deliver([this, slot_index] { handler_.OnWriteStepStarted(slot_index); }, false);
}

void QtConsoleSink::SendLogLine(std::uint32_t slot_index, std::string_view text) {
  Deliver([this, slot_index, line = std::string(text)] { handler_.OnLogLine(slot_index, line); }, true);
}

bool QtConsoleSink::RunOnWindowThread(std::function<void()> work) {
  if (QThread::currentThread() == thread()) {
    if (closed()) return false;
    work();
    return true;
  }
  return Deliver(std::move(work), true);
}

bool QtConsoleSink::Deliver(std::function<void()> work, bool wait) {
  // Guarded by mutex_; only a waiting sender looks at it.
  const auto done = wait ? std::make_shared<bool>(false) : nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  QMetaObject::invokeMethod(
      this,
      [this, work = std::move(work), done] {
        if (!closed()) work();
        if (!done) return;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          *done = true;
        }
        taken_changed_.notify_all();
      },
      Qt::QueuedConnection);
  if (!wait) return true;
  taken_changed_.wait(lock, [&] { return closed_ || *done; });
  return *done;
}

void QtConsoleSink::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  taken_changed_.notify_all();
}

bool QtConsoleSink::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace torvane::console
