#pragma once
// The workers' reports onto the window's thread, whatever the window's
// toolkit: reports become posted calls (ConsoleHost::Post); a log line is
// sent: the worker waits until the window has taken it. The wait is the
// sink's own (a condition the window's thread signals), not a blocking
// call into the window, so that Close can release every waiting worker:
// the window may then join the workers without a worker waiting for the
// window that waits for it.
//
// Each sent delivery has its own done flag. The window's thread may run a
// delivery inside another one's modal loop (a worker's message box is open
// while other workers' lines arrive), so deliveries can finish out of queue
// order: a worker must wait for its own, not for a count of finished ones.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/console_sink.h"

namespace torvane::console {

class PostedConsoleSink : public ConsoleSink {
 public:
  // Runs `work` later on the window's thread (from any thread).
  using PostFn = std::function<void(std::function<void()> work)>;

  // Made on the window's thread; `window` takes the same reports there, one
  // call for each of the workers', in the order they made them.
  PostedConsoleSink(ConsoleSink& window, PostFn post);
  ~PostedConsoleSink() override;

  void Progress(JobRef job, std::uint32_t percent) override;
  void StageStarted(JobRef job, JobStage stage) override;
  void WriteStepStarted(JobRef job) override;
  void NvmPhaseChanged(JobRef job, NvmPhase phase) override;
  void JobSucceeded(JobRef job) override;
  void JobStopped(JobRef job) override;
  void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                 const JobFailure& failure) override;
  void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) override;
  void JobOver(JobRef job) override;
  void RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) override;
  // Waits until the window has taken the line.
  void SendLogLine(JobRef job, std::string_view text) override;

  // Runs `work` on the window's thread and waits for it, unless the sink is
  // closed (then it returns false at once, or as soon as Close comes).
  // Called from another thread; on the window's thread it runs `work`
  // directly.
  bool RunOnWindowThread(std::function<void()> work);

  // From now on nothing reaches the window, and every worker waiting for it
  // returns. The window's thread calls it before it joins workers.
  void Close();
  bool closed() const;

 private:
  // Posts `work` for the window's thread and, when `wait`, blocks until it
  // ran or the sink closed.
  bool Deliver(std::function<void()> work, bool wait);

  ConsoleSink& window_;
  PostFn post_;
  const std::thread::id window_thread_;
  mutable std::mutex mutex_;
  std::condition_variable taken_changed_;  // a delivery done, or closed
  bool closed_ = false;
};

}  // namespace torvane::console
