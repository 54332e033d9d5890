#pragma once
// A ConsoleSink that keeps everything the workers report, in arrival order,
// and lets a test wait for a report without polling. An optional hook runs
// on the reporting thread for each report but log lines, so a test can play
// the console's part (e.g. answer a power request).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console_sink.h"

namespace torvane::test {

// The kinds of report, one per ConsoleSink call.
enum class Report {
  kProgress,      // wparam: percent
  kStage,         // wparam: the JobStage's number
  kWriteStep,
  kNvmPhase,      // wparam: the NvmPhase's number
  kJobSucceeded,
  kJobStopped,
  kJobFailed,     // wparam: the code; lparam: the COM number; text: the cause
  kJobOver,
  kPowerRequest,  // wparam: the command; lparam: the delay in ms
  kLogLine,       // text: the line
};

class RecordingConsoleSink : public ConsoleSink {
 public:
  struct Entry {
    Report message;
    std::uint32_t wparam = 0;
    std::uint32_t lparam = 0;
    std::string text;
    std::uint32_t slot_index = 0;  // the slot whose worker reported it
    std::string phase;  // a failure's phase
  };
  using PostHook = std::function<void(const Entry&)>;

  void Progress(JobRef job, std::uint32_t percent) override;
  void StageStarted(JobRef job, JobStage stage) override;
  void WriteStepStarted(JobRef job) override;
  void NvmPhaseChanged(JobRef job, NvmPhase phase) override;
  void JobSucceeded(JobRef job) override;
  void JobStopped(JobRef job) override;
  void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                 const JobFailure& failure) override;
  void JobOver(JobRef job) override;
  void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) override;
  void SendLogLine(JobRef job, std::string_view text) override;

  void SetPostHook(PostHook hook);

  std::vector<Entry> entries() const;
  // Reports only, without the log lines (nor the write step's start).
  std::vector<Entry> posted() const;
  // Log line texts of one slot.
  std::vector<std::string> log_lines(std::uint32_t slot_index) const;
  // Number of entries of this kind (and, when given, of this slot).
  std::size_t Count(Report message) const;
  std::size_t Count(Report message, std::uint32_t slot_index) const;

  // Blocks until `count` entries of this kind from `slot_index` have been
  // recorded or `timeout` has passed; true when they have.
  bool WaitFor(Report message, std::uint32_t slot_index, std::size_t count,
               std::chrono::milliseconds timeout) const;

 private:
  void Record(Entry entry);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
  PostHook hook_;
};

}  // namespace torvane::test
