/*
 * Turns every ConsoleSink call into an Entry that Record appends under one mutex, in arrival
 * order. Record then wakes any WaitFor and, for all kinds except log lines, calls the post hook.
 * The query methods copy or filter entries_ under the same mutex, so a test may query while worker
 * threads keep reporting. Field use per kind follows the Report enum: numbers go in wparam and
 * lparam, words in text and phase.
 */
#include "tests/support/recording_console_sink.h"

namespace torvane::test {

void RecordingConsoleSink::Record(Entry entry) {
  // The hook is copied under the lock and run after the lock is released, so a hook that queries
  // the sink or reports again does not deadlock on the non-recursive mutex; a SetPostHook racing
  // with this call only affects later reports.
  PostHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    if (entry.message != Report::kLogLine) hook = hook_;
  }
  // Notified after unlocking; each waiter re-counts entries in its predicate, so waking every
  // waiter is harmless.
  changed_.notify_all();
  if (hook) hook(entry);
}

void RecordingConsoleSink::Progress(JobRef job, std::uint32_t percent) {
  // Entry fields in order: message, wparam, lparam, text, slot_index, phase.
  Record(Entry{Report::kProgress, percent, 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::StageStarted(JobRef job, JobStage stage) {
  Record(Entry{Report::kStage, static_cast<std::uint32_t>(stage), 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::WriteStepStarted(JobRef job) {
  Record(Entry{Report::kWriteStep, 0, 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  Record(Entry{Report::kNvmPhase, static_cast<std::uint32_t>(phase), 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::JobSucceeded(JobRef job) {
  Record(Entry{Report::kJobSucceeded, 0, 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::JobStopped(JobRef job) {
  Record(Entry{Report::kJobStopped, 0, 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                                     const JobFailure& failure) {
  // The failure's cause lands in text and its phase in phase; the code goes in wparam and the COM
  // number in lparam.
  Record(Entry{Report::kJobFailed, code, com_number, failure.cause, job.slot_index, failure.phase});
}

void RecordingConsoleSink::JobOver(JobRef job) {
  Record(Entry{Report::kJobOver, 0, 0, {}, job.slot_index, {}});
}

void RecordingConsoleSink::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  // The command goes in wparam and the delay in lparam.
  Record(Entry{Report::kPowerRequest, command, delay_ms, {}, job.slot_index, {}});
}

void RecordingConsoleSink::SendLogLine(JobRef job, std::string_view text) {
  Record(Entry{Report::kLogLine, 0, 0, std::string(text), job.slot_index, {}});
}

void RecordingConsoleSink::SetPostHook(PostHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<RecordingConsoleSink::Entry> RecordingConsoleSink::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<RecordingConsoleSink::Entry> RecordingConsoleSink::posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    // Three kinds are left out: log lines, write step starts and job over.
    if (e.message != Report::kLogLine && e.message != Report::kWriteStep && e.message != Report::kJobOver) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<std::string> RecordingConsoleSink::log_lines(std::uint32_t slot_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (e.message == Report::kLogLine && e.slot_index == slot_index) out.push_back(e.text);
  }
  return out;
}

std::size_t RecordingConsoleSink::Count(Report message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const Entry& e : entries_) n += e.message == message;
  return n;
}

std::size_t RecordingConsoleSink::Count(Report message, std::uint32_t slot_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.message == message && e.slot_index == slot_index;
  return n;
}

bool RecordingConsoleSink::WaitFor(Report message, std::uint32_t slot_index, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Entries recorded before the call count too, so WaitFor(kProgress, 0, 2, t) returns true at
  // once if slot 0 already reported progress twice; the predicate is checked again on every wake
  // and once more at timeout.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.message == message && e.slot_index == slot_index;
    return n >= count;
  });
}

}  // namespace torvane::test
