#pragma once
// The worker fixture the job tests share: two pseudo-terminal ports and a
// missing one in the port map, a job step each test scripts, an NVM reset,
// relays and a recorder that keep what they were asked, and a console sink
// that answers power requests. A test source that includes this header also
// includes tests/support/pty_pair.h itself: that line is what leaves it out
// of the Windows build, which has no pseudo-terminals.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "job/job_recorder.h"
#include "job/job_step.h"
#include "job/nvm_reset.h"
#include "job/port_log.h"
#include "job/supply_relays.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "loader/download_settings.h"
#include "platform/sync_event.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_console_sink.h"
#include "tests/support/recording_operator_prompt.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace worker_test {

using Msg = test::Report;
constexpr std::uint32_t kNvmPhaseWaiting = static_cast<std::uint32_t>(NvmPhase::kWaitingForOthers);
constexpr std::uint32_t kNvmPhaseResetRunning = static_cast<std::uint32_t>(NvmPhase::kResetRunning);
constexpr std::uint32_t kNvmPhaseSettling = static_cast<std::uint32_t>(NvmPhase::kSettling);
using Posted = std::vector<std::pair<Msg, std::uint32_t>>;
constexpr auto kJobTimeout = std::chrono::seconds(10);

// Stands in for the loader's job step: runs a per-test script and records
// the modes it was called with.
class ScriptedJobStep : public JobStep {
 public:
  using Script = std::function<ResultCode(WorkerContext&, JobMode mode)>;
  void Set(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  ResultCode RunJobStep(WorkerContext& worker, DownloadSettings&, JobMode mode) override {
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      modes_.push_back(static_cast<std::uint32_t>(mode));
      script = script_;
    }
    return script ? script(worker, mode) : SUCCESS;
  }
  std::vector<std::uint32_t> modes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
  }

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::uint32_t> modes_;
};

class RecordingNvmReset : public NvmReset {
 public:
  explicit RecordingNvmReset(bool result) : result_(result) {}
  bool NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings&) override {
    calls_.fetch_add(1);
    worker.PostNvmPhase(NvmPhase::kResetRunning);
    return result_;
  }
  int calls() const { return calls_.load(); }

 private:
  bool result_;
  std::atomic<int> calls_{0};
};

class RecordingRelays : public SupplyRelays {
 public:
  bool SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(slot_number);
    own_busy_.push_back(shared.Busy(slot_number - 1));
    return reachable;
  }
  std::string problem() const override { return reachable ? "" : "cannot open the printer port /dev/parport0"; }
  std::atomic<bool> reachable{true};
  std::vector<std::uint32_t> slots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_;
  }
  // The calling slot's busy mark as the routine saw it, call by call.
  std::vector<std::uint32_t> own_busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_busy_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> own_busy_;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps what the workers submit.
class RecordingRecorder : public JobRecorder {
 public:
  void Submit(JobRecord record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  std::vector<JobRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<JobRecord> records_;
};

class WorkerTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kComA = 5;
  static constexpr std::uint32_t kComB = 6;
  static constexpr std::uint32_t kComMissing = 9;

  void SetUp() override {
    ASSERT_TRUE(pty_a_.ok());
    ASSERT_TRUE(pty_b_.ok());
    ASSERT_FALSE(dir_.dir().empty());
    dir_.WritePortMap({{kComA, pty_a_.slave_path()},
                       {kComB, pty_b_.slave_path()},
                       {kComMissing, dir_.dir() + "no-such-device"}});
    settings_.program_dir = dir_.dir();
    settings_.log_enabled = true;
    // Plays the console's part of the power hand-shake.
    sink_.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
  }

  std::unique_ptr<CTorvaneThread> MakeWorker(std::uint32_t com, std::uint32_t slot,
                                             NvmReset* nvm = nullptr, SupplyRelays* relays = nullptr) {
    WorkerServices services;
    services.shared = &shared_;
    services.settings = &settings_;
    services.job_step = &step_;
    services.nvm_reset = nvm;
    services.relays = relays;
    services.prompt = &prompt_;
    auto worker = std::make_unique<CTorvaneThread>(services);
    worker->SetPort(com, slot);
    worker->SetBaudRate(460800);
    worker->SetConsoleWindow(&sink_);
    worker->SetPowerSettleTime(std::chrono::milliseconds(0));
    EXPECT_TRUE(worker->CreateThread());
    return worker;
  }

  // Starts one job and waits for its end.
  void RunJob(CTorvaneThread& worker) {
    const std::uint32_t done = worker.jobs_finished();
    worker.Start();
    ASSERT_TRUE(worker.WaitForJobsFinished(done + 1, kJobTimeout));
    EXPECT_EQ(worker.GetState(), CTorvaneThread::kStateIdle);
  }

  // Reports (kind, wParam) of the worker of `slot`, without power requests.
  Posted PostedFor(std::uint32_t slot) const {
    Posted out;
    for (const auto& e : sink_.posted()) {
      if (e.slot_index == slot && e.message != Msg::kPowerRequest) out.emplace_back(e.message, e.wparam);
    }
    return out;
  }

  // The log file without its last line, after checking that the elapsed-time
  // line ends it.
  std::string LogBody(std::uint32_t com, const std::string& dir = {}) const {
    const std::string text = ReadWhole((dir.empty() ? dir_.dir() : dir) + "TorvaneCOM" +
                                       std::to_string(com) + ".txt");
    static const std::regex kEnd("Elapsed Time = [0-5][0-9] : [0-5][0-9]\r\n$");
    std::smatch tail;
    EXPECT_TRUE(std::regex_search(text, tail, kEnd)) << text;
    if (tail.empty()) return text;
    return text.substr(0, static_cast<std::size_t>(tail.position(0)));
  }

  test::PtyPair pty_a_;
  test::PtyPair pty_b_;
  test::TempDir dir_;
  WorkerSharedState shared_;
  DownloadSettings settings_;
  test::RecordingConsoleSink sink_;
  test::RecordingOperatorPrompt prompt_;
  ScriptedJobStep step_;
};

}  // namespace worker_test
}  // namespace torvane
