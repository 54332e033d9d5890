/*
 * Forwards each worker report to the window's ConsoleSink by wrapping it in a closure that PostFn
 * runs later on the window's thread. Reports are posted without waiting, except log lines and
 * RunOnWindowThread work, which block the sender until its own closure has run or Close is called.
 * One mutex guards the closed flag and every sender's done flag, and the condition variable wakes
 * waiting senders on either change. After Close nothing new is posted, and closures already queued
 * skip their call into the window.
 */
#include "console_core/posted_console_sink.h"

#include <memory>
#include <string>
#include <utility>

namespace torvane::console {

// The constructing thread is taken as the window's thread, so the sink must be built there.
PostedConsoleSink::PostedConsoleSink(ConsoleSink& window, PostFn post)
    : window_(window), post_(std::move(post)), window_thread_(std::this_thread::get_id()) {}

// Closing here releases any sender still waiting before the sink goes away.
PostedConsoleSink::~PostedConsoleSink() { Close(); }

void PostedConsoleSink::Progress(JobRef job, std::uint32_t percent) {
  Deliver([this, job, percent] { window_.Progress(job, percent); }, false);
}

void PostedConsoleSink::StageStarted(JobRef job, JobStage stage) {
  Deliver([this, job, stage] { window_.StageStarted(job, stage); }, false);
}

void PostedConsoleSink::WriteStepStarted(JobRef job) {
  Deliver([this, job] { window_.WriteStepStarted(job); }, false);
}

void PostedConsoleSink::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  Deliver([this, job, phase] { window_.NvmPhaseChanged(job, phase); }, false);
}

void PostedConsoleSink::JobSucceeded(JobRef job) {
  Deliver([this, job] { window_.JobSucceeded(job); }, false);
}

void PostedConsoleSink::JobStopped(JobRef job) {
  Deliver([this, job] { window_.JobStopped(job); }, false);
}

void PostedConsoleSink::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                              const JobFailure& failure) {
  Deliver([this, job, code, com_number, failure] { window_.JobFailed(job, code, com_number, failure); },
          false);
}

void PostedConsoleSink::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  Deliver([this, job, command, delay_ms] { window_.PowerRequest(job, command, delay_ms); }, false);
}

void PostedConsoleSink::JobOver(JobRef job) {
  Deliver([this, job] { window_.JobOver(job); }, false);
}

void PostedConsoleSink::RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts,
                                   std::string_view reason) {
  // The reason is copied into a string because the view may not outlive the posted call.
  Deliver([this, job, attempt, attempts, why = std::string(reason)] { window_.RetryState(job, attempt, attempts, why); },
          false);
}

void PostedConsoleSink::SendLogLine(JobRef job, std::string_view text) {
  Deliver([this, job, line = std::string(text)] { window_.SendLogLine(job, line); }, true);
}

bool PostedConsoleSink::RunOnWindowThread(std::function<void()> work) {
  // On the window's thread a posted call could not run while this thread waited for it, so the
  // work runs at once.
  if (std::this_thread::get_id() == window_thread_) {
    if (closed()) return false;
    work();
    return true;
  }
  return Deliver(std::move(work), true);
}

bool PostedConsoleSink::Deliver(std::function<void()> work, bool wait) {
  // Guarded by mutex_; only a waiting sender looks at it.
  const auto done = wait ? std::make_shared<bool>(false) : nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  post_([this, work = std::move(work), done] {
    // Checked when the closure runs, since Close may come between posting and running.
    if (!closed()) work();
    if (!done) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      *done = true;
    }
    taken_changed_.notify_all();
  });
  if (!wait) return true;
  // Wakes when this sender's own closure marks it done or when Close comes; it returns false if
  // Close came first.
  taken_changed_.wait(lock, [&] { return closed_ || *done; });
  return *done;
}

void PostedConsoleSink::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  taken_changed_.notify_all();
}

bool PostedConsoleSink::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace torvane::console
