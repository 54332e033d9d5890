#include "console_core/station_line.h"

#include "console_core/console_host.h"
#include "job/worker_shared_state.h"
#include "platform/console_sink.h"
#include "platform/text.h"

#include <memory>

namespace torvane::console {

namespace {

constexpr std::chrono::milliseconds kJigSettle{500};

}  // namespace

StationLine::StationLine(ConsoleHost& window, WorkerSharedState& shared, OperatorPrompt& prompt)
    : window_(window),
      shared_(shared),
      jig_(line_, [this](std::chrono::milliseconds d) { return Sleep(d); }),
      supply_(line_, [this](std::chrono::milliseconds d) { return Sleep(d); }, prompt) {
  line_.SetStopFlag(&stopping_);
  jig_.SetHealth(&jig_health_);
  supply_.SetHealth(&supply_health_);
}

StationLine::~StationLine() { Stop(); }

void StationLine::Configure(const std::string& program_dir, std::uint16_t com) {
  thread_.Post([this, program_dir, com] {
    line_.SetPortMapDir(program_dir);
    line_.SetCom(com);
  });
}

void StationLine::SetSupplyModel(std::uint32_t model) {
  thread_.Post([this, model] { supply_.SetModel(model); });
}

bool StationLine::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  return !sleep_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void StationLine::OnWindow(std::function<void()> work) {
  if (stopping_) return;
  window_.Post(std::move(work));
}

void StationLine::OpenForJig() {
  thread_.Post([this] {
    // Entering the mode ignores a port that does not open.
    if (!line_.IsOpen()) line_.Open();
    Sleep(kJigSettle);
  });
}

JigLink::StartDecision StationLine::DecideOnWindow(int k, const std::function<JigLink::StartDecision(int)>& decide) {
  // One question, answered once: the window decides it unless the line's
  // thread has withdrawn it first, and the line's thread waits for a
  // decision that has begun.
  struct Question {
    std::mutex mutex;
    std::condition_variable answered;
    enum class State { kAsked, kDeciding, kDecided, kWithdrawn } state = State::kAsked;
    JigLink::StartDecision decision;
  };
  auto q = std::make_shared<Question>();
  if (stopping_) return {false, "the console is closing"};
  window_.Post([q, k, decide] {
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      if (q->state == Question::State::kWithdrawn) return;
      q->state = Question::State::kDeciding;
    }
    JigLink::StartDecision decision = decide(k);
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      q->decision = std::move(decision);
      q->state = Question::State::kDecided;
    }
    q->answered.notify_all();
  });
  std::unique_lock<std::mutex> lock(q->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kDecisionWait;
  // Short slices: a closing console ends the wait without a notification.
  while (q->state == Question::State::kAsked && !stopping_ && std::chrono::steady_clock::now() < deadline) {
    q->answered.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (q->state == Question::State::kAsked) {
    q->state = Question::State::kWithdrawn;
    return {false, stopping_ ? "the console is closing" : "the console did not decide in time"};
  }
  // The window is deciding now; it never waits for this thread.
  q->answered.wait(lock, [&] { return q->state == Question::State::kDecided; });
  return q->decision;
}

void StationLine::PollJigStep(const JigSlotView& view, std::function<JigLink::StartDecision(int)> decide) {
  thread_.PostTick([this, view, decide = std::move(decide)] {
    jig_.PollStep(view, [this, &decide](int k) { return DecideOnWindow(k, decide); });
  });
}

void StationLine::ReportToJig(int slot, bool passed) {
  thread_.Post([this, slot, passed] { jig_.ReportJobEnd(slot, passed); });
}

void StationLine::BuzzerOff() {
  thread_.Post([this] { jig_.BuzzerOff(); });
}

void StationLine::PowerOnSequence(std::function<void()> done, std::function<void(std::string)> gave_up) {
  thread_.Post([this, done = std::move(done), gave_up = std::move(gave_up)] {
    // No handset loses its supply in the middle of a job: the sequence
    // waits for the jobs on it, and jobs that start meanwhile wait for it.
    const auto end = shared_.BeginSwitching(&stopping_, kSwitchWaitLimit);
    if (end != WorkerSharedState::WaitEnd::kCame) {
      // Held jobs go on with the supply as it is.
      shared_.EndSwitching(true);
      if (end == WorkerSharedState::WaitEnd::kTimedOut && gave_up) {
        const std::string why = Format("power-on sequence not run: jobs still on the supply after %u min",
                                       static_cast<unsigned>(kSwitchWaitLimit.count() / 60000));
        OnWindow([gave_up, why] { gave_up(why); });
      }
      return;
    }
    supply_.PowerOnSequence();
    shared_.EndSwitching(true);
    OnWindow(done);
  });
}

void StationLine::PowerRequest(std::uint32_t command, std::uint32_t delay_ms) {
  thread_.Post([this, command, delay_ms] {
    const bool switches = command == 2 || command == kPowerCommandCycle;
    if (switches && shared_.BeginSwitching(&stopping_, kSwitchWaitLimit) != WorkerSharedState::WaitEnd::kCame) {
      // The waiting workers' own limit ends their wait with the cause.
      shared_.EndSwitching(false);
      return;
    }
    supply_.PowerRequest(command, std::chrono::milliseconds(delay_ms), shared_);
    if (switches) shared_.EndSwitching(false);
  });
}

void StationLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    stopping_ = true;
  }
  sleep_cv_.notify_all();
  shared_.WakeWaiters();
  thread_.Stop();
}

}  // namespace torvane::console
