/*
 * Passes console events from worker threads to a window sink on this QObject's thread by queued
 * calls. Progress, stage, result and power events are posted without waiting, while SendLogLine
 * and RunOnWindowThread block the sender until the window thread has taken the call or the sink is
 * closed. Close, which the destructor also calls, stops new calls from being posted, makes calls
 * already queued skip their work, and wakes every waiting sender.
 */
#include "console/qt_console_sink.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

namespace torvane::console {

QtConsoleSink::QtConsoleSink(ConsoleSink& window, QObject* parent) : QObject(parent), window_(window) {}

QtConsoleSink::~QtConsoleSink() { Close(); }

void QtConsoleSink::Progress(std::uint32_t slot_index, std::uint32_t percent) {
  Deliver([this, slot_index, percent] { window_.Progress(slot_index, percent); }, false);
}

void QtConsoleSink::StageStarted(std::uint32_t slot_index, JobStage stage) {
  Deliver([this, slot_index, stage] { window_.StageStarted(slot_index, stage); }, false);
}

void QtConsoleSink::WriteStepStarted(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.WriteStepStarted(slot_index); }, false);
}

void QtConsoleSink::NvmPhaseChanged(std::uint32_t slot_index, NvmPhase phase) {
  Deliver([this, slot_index, phase] { window_.NvmPhaseChanged(slot_index, phase); }, false);
}

void QtConsoleSink::JobSucceeded(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.JobSucceeded(slot_index); }, false);
}

void QtConsoleSink::JobStopped(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.JobStopped(slot_index); }, false);
}

void QtConsoleSink::JobFailed(std::uint32_t slot_index, std::uint32_t code, std::uint32_t com_number,
                              const JobFailure& failure) {
  Deliver([this, slot_index, code, com_number, failure] { window_.JobFailed(slot_index, code, com_number, failure); },
          false);
}

void QtConsoleSink::PowerRequest(std::uint32_t slot_index, std::uint32_t command, std::uint32_t delay_ms) {
  Deliver([this, slot_index, command, delay_ms] { window_.PowerRequest(slot_index, command, delay_ms); }, false);
}

void QtConsoleSink::SendLogLine(std::uint32_t slot_index, std::string_view text) {
  // The text is copied into the call because the caller's view need not outlive it; the sender
  // waits until the window thread has taken the line.
  Deliver([this, slot_index, line = std::string(text)] { window_.SendLogLine(slot_index, line); }, true);
}

bool QtConsoleSink::RunOnWindowThread(std::function<void()> work) {
  // On the window's own thread a waiting Deliver would block the very thread that has to run the
  // queued call, so the work runs here directly.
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
  // After Close nothing more is queued, and the sender learns this from the false result.
  if (closed_) return false;
  QMetaObject::invokeMethod(
      this,
      [this, work = std::move(work), done] {
        // Closed is checked again on the window thread, so a Close between posting and running
        // skips the work but still marks it done.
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
  // The lock is held from posting until the wait starts, so the queued call cannot set done and
  // notify before this thread is waiting.
  taken_changed_.wait(lock, [&] { return closed_ || *done; });
  // False when Close ended the wait before the queued call had finished.
  return *done;
}

void QtConsoleSink::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  // Wakes every sender blocked in Deliver, so none stays waiting once the sink is closed.
  taken_changed_.notify_all();
}

bool QtConsoleSink::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace torvane::console
