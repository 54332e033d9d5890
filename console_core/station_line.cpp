#include "console_core/station_line.h"

#include "console_core/console_host.h"
#include "job/worker_shared_state.h"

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

void StationLine::PollJigStep(const JigSlotView& view, std::function<void(int)> start_slot) {
  thread_.PostTick([this, view, start_slot = std::move(start_slot)] {
    const JigPollResult result = jig_.PollStep(view);
    if (result.start_slot != 0) OnWindow([start_slot, k = result.start_slot] { start_slot(k); });
  });
}

void StationLine::ReportToJig(int slot, bool passed) {
  thread_.Post([this, slot, passed] { jig_.ReportJobEnd(slot, passed); });
}

void StationLine::BuzzerOff() {
  thread_.Post([this] { jig_.BuzzerOff(); });
}

void StationLine::PowerOnSequence(std::function<void()> done) {
  thread_.Post([this, done = std::move(done)] {
    supply_.PowerOnSequence();
    OnWindow(done);
  });
}

void StationLine::PowerRequest(std::uint32_t command, std::uint32_t delay_ms) {
  thread_.Post(
      [this, command, delay_ms] { supply_.PowerRequest(command, std::chrono::milliseconds(delay_ms), shared_); });
}

void StationLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    stopping_ = true;
  }
  sleep_cv_.notify_all();
  thread_.Stop();
}

}  // namespace torvane::console
