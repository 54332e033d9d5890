#include "console_core/posted_console_sink.h"

#include <memory>
#include <string>
#include <utility>

namespace torvane::console {

PostedConsoleSink::PostedConsoleSink(ConsoleSink& window, PostFn post)
    : window_(window), post_(std::move(post)), window_thread_(std::this_thread::get_id()) {}

PostedConsoleSink::~PostedConsoleSink() { Close(); }

void PostedConsoleSink::Progress(std::uint32_t slot_index, std::uint32_t percent) {
  Deliver([this, slot_index, percent] { window_.Progress(slot_index, percent); }, false);
}

void PostedConsoleSink::StageStarted(std::uint32_t slot_index, JobStage stage) {
  Deliver([this, slot_index, stage] { window_.StageStarted(slot_index, stage); }, false);
}

void PostedConsoleSink::WriteStepStarted(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.WriteStepStarted(slot_index); }, false);
}

void PostedConsoleSink::NvmPhaseChanged(std::uint32_t slot_index, NvmPhase phase) {
  Deliver([this, slot_index, phase] { window_.NvmPhaseChanged(slot_index, phase); }, false);
}

void PostedConsoleSink::JobSucceeded(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.JobSucceeded(slot_index); }, false);
}

void PostedConsoleSink::JobStopped(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.JobStopped(slot_index); }, false);
}

void PostedConsoleSink::JobFailed(std::uint32_t slot_index, std::uint32_t code, std::uint32_t com_number,
                              const JobFailure& failure) {
  Deliver([this, slot_index, code, com_number, failure] { window_.JobFailed(slot_index, code, com_number, failure); },
          false);
}

void PostedConsoleSink::PowerRequest(std::uint32_t slot_index, std::uint32_t command, std::uint32_t delay_ms) {
  Deliver([this, slot_index, command, delay_ms] { window_.PowerRequest(slot_index, command, delay_ms); }, false);
}

void PostedConsoleSink::JobOver(std::uint32_t slot_index) {
  Deliver([this, slot_index] { window_.JobOver(slot_index); }, false);
}

void PostedConsoleSink::SendLogLine(std::uint32_t slot_index, std::string_view text) {
  Deliver([this, slot_index, line = std::string(text)] { window_.SendLogLine(slot_index, line); }, true);
}

bool PostedConsoleSink::RunOnWindowThread(std::function<void()> work) {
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
    if (!closed()) work();
    if (!done) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      *done = true;
    }
    taken_changed_.notify_all();
  });
  if (!wait) return true;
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
