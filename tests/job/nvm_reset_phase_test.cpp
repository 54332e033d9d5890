// The NVM phase: on its own against a recording worker (its order of
// reports, its outcomes, the ends of its waits), then through workers that
// share a station.
#include "job/nvm_reset_phase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/slot_status.h"
#include "job/worker_shared_state.h"
#include "loader/download_link.h"
#include "loader/worker_context.h"
#include "platform/sync_event.h"
#include "tests/job/worker_fixture.h"
#include "tests/support/pty_pair.h"

namespace torvane {
namespace worker_test {
namespace {

// A worker that keeps what the phase did to it, in order: "nvm <phase>",
// "log <line>", "failed <code>", "power <command> <delay>".
class RecordingWorker : public WorkerContext {
 public:
  DownloadLink& link() override { return link_; }
  void WriteLine(std::string_view text) override { events.push_back("log " + std::string(text)); }
  void PortLogOnly(std::string_view) override {}
  void ViewOnly(std::string_view) override {}
  bool AbortRequested() const override { return false; }
  bool SleepUnlessStopped(std::chrono::milliseconds) override { return false; }
  std::uint32_t com_number() const override { return 5; }
  std::uint32_t slot_index() const override { return 0; }
  void PostProgress(std::uint32_t) override {}
  void PostStage(JobStage) override {}
  void PostNvmPhase(NvmPhase phase) override { events.push_back(std::string("nvm ") + NvmPhaseName(phase)); }
  void PostFailure(ResultCode code) override { events.push_back("failed " + ResultCodeSymbol(code)); }
  std::uint32_t target_baud() const override { return 0; }
  bool old_jig() const override { return false; }
  void SwitchSupplyOn() override {}

  std::vector<std::string> events;

 private:
  DownloadLink link_{nullptr};
};

class ScriptedReset : public NvmReset {
 public:
  // `stop`: set while the reset runs (a stop request that cuts it short).
  explicit ScriptedReset(bool result, std::atomic<bool>* stop = nullptr) : result_(result), stop_(stop) {}
  bool NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings& port) override {
    worker.PostNvmPhase(NvmPhase::kResetRunning);
    port_ = port;
    if (stop_) stop_->store(true);
    return result_;
  }
  const ServicePortSettings& port() const { return port_; }

 private:
  bool result_;
  std::atomic<bool>* stop_;
  ServicePortSettings port_;
};

// Once the others are done: the request, the settle time, the reset; a
// failed or missing reset fails the job, unless a stop cut it short.
TEST(NvmResetPhase, RunsItsStepsInOrderAndEndsWithTheResetsOutcome) {
  const std::vector<std::string> head{
      "nvm " + std::string(NvmPhaseName(NvmPhase::kWaitingForOthers)),
      "log NVM phase: waiting for the other slots' downloads\n",
      "power 5 1000",
      "log NVM phase: no slot downloads any more, power cycle asked for\n",
      "log NVM phase: handsets power-cycled, 0 s for them to boot\n",
      "nvm " + std::string(NvmPhaseName(NvmPhase::kSettling)),
  };
  const std::string running = "nvm " + std::string(NvmPhaseName(NvmPhase::kResetRunning));
  const struct {
    const char* name;
    int reset;  // -1: none installed, else its result
    bool stop_in_reset;
    NvmOutcome outcome;
    std::vector<std::string> tail;
  } cases[] = {
      {"reset confirmed", 1, false, NvmOutcome::kOk, {running}},
      {"reset failed", 0, false, NvmOutcome::kFailed, {running, "failed ERR_NVMFULLRESET"}},
      {"no reset installed", -1, false, NvmOutcome::kFailed, {"failed ERR_NVMFULLRESET"}},
      {"stopped in the reset", 0, true, NvmOutcome::kStopped, {running}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerSharedState shared;
    std::atomic<bool> stop{false};
    std::unique_ptr<ScriptedReset> reset =
        c.reset < 0 ? nullptr : std::make_unique<ScriptedReset>(c.reset == 1, c.stop_in_reset ? &stop : nullptr);
    NvmResetPhase phase(shared, reset.get());
    phase.SetPowerSettleTime(std::chrono::milliseconds(0));
    RecordingWorker worker;
    ServicePortSettings port;
    port.device = "/dev/ttyUSB3";
    const NvmOutcome outcome = phase.Run(worker, stop, port, [&](std::uint32_t command, std::uint32_t delay_ms) {
      worker.events.push_back("power " + std::to_string(command) + " " + std::to_string(delay_ms));
      EXPECT_EQ(shared.waiting_count(), 1u) << "the request counts this worker as waiting";
      shared.SetPowerDone();  // the front end's cycle
    });
    EXPECT_EQ(outcome, c.outcome);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(worker.events, expected);
    if (reset) {
      EXPECT_EQ(reset->port().device, "/dev/ttyUSB3");
    }
    EXPECT_TRUE(worker.facts.failure_cause.empty());
  }
}

// Each wait ends at its limit or at a stop: the limit fails the job with
// its cause, a stop ends the phase as stopped; either way the worker no
// longer counts as waiting for the power cycle.
TEST(NvmResetPhase, AWaitEndsAtItsLimitOrAtAStop) {
  const struct {
    const char* name;
    bool other_slot_busy;
    bool answer_power;
    bool stop;
    NvmOutcome outcome;
    const char* cause;  // logged after "NVM phase: " and kept in the facts
  } cases[] = {
      {"others never done", true, false, false, NvmOutcome::kFailed,
       "other slots still downloading after 0 s (WAIT FOR OTHER D/L!)"},
      {"no power cycle", false, false, false, NvmOutcome::kFailed, "no power cycle within 50 ms of the request"},
      {"stopped waiting for the others", true, false, true, NvmOutcome::kStopped, ""},
      {"stopped waiting for the power cycle", false, false, true, NvmOutcome::kStopped, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerSharedState shared;
    if (c.other_slot_busy) shared.SetBusy(1, 1);
    ScriptedReset reset(true);
    NvmResetPhase phase(shared, &reset);
    phase.SetWaitLimits(std::chrono::milliseconds(c.stop ? 60000 : 50), std::chrono::milliseconds(c.stop ? 60000 : 50));
    RecordingWorker worker;
    std::atomic<bool> stop{c.stop && c.other_slot_busy};
    bool requested = false;
    const NvmOutcome outcome = phase.Run(worker, stop, ServicePortSettings{}, [&](std::uint32_t, std::uint32_t) {
      requested = true;
      if (c.stop) stop.store(true);
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(requested, !c.other_slot_busy);
    EXPECT_EQ(shared.waiting_count(), 0u);
    EXPECT_EQ(worker.facts.failure_cause, c.cause);
    const std::string last = worker.events.back();
    if (*c.cause != '\0') {
      ASSERT_GE(worker.events.size(), 2u);
      EXPECT_EQ(worker.events[worker.events.size() - 2], "log NVM phase: " + std::string(c.cause) + "\n");
      EXPECT_EQ(last, "failed ERR_NVMFULLRESET");
    } else {
      EXPECT_EQ(last.rfind("log NVM phase: ", 0), 0u) << last;
    }
  }
}

// Slot B holds its write step until released, so slot A reaches its NVM phase
// while B is still busy.
class NvmPhaseTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    sink_.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message != Msg::kPowerRequest) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_at_power_request_.push_back(shared_.AnySlotBusy());
      }
      shared_.SetPowerDone();
    });
  }
  void HoldSlotB() {
    step_.Set([this](WorkerContext& w, JobMode mode) {
      if (w.com_number() == kComB && mode == JobMode::kWrite) release_b_.Wait();
      return SUCCESS;
    });
  }
  SyncEvent release_b_{SyncEvent::Reset::kManual};
  std::mutex mutex_;
  std::vector<bool> busy_at_power_request_;
};

TEST_F(NvmPhaseTest, NoPowerRequestBeforeBothSlotsLeftTheBusyState) {
  HoldSlotB();
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1, &nvm);
  a->SetPowerControl(true);
  b->SetPowerControl(true);
  b->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));  // B is in its write step
  a->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
  EXPECT_EQ(sink_.Count(Msg::kPowerRequest), 0u) << "B is still busy";
  EXPECT_EQ(shared_.Busy(1), 1u);
  release_b_.Set();
  ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
  ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));

  // Each request found every slot out of the busy state when it was posted.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(busy_at_power_request_, (std::vector<bool>{false, false})) << "one request per waiting slot";
  }
  for (const auto& e : sink_.posted()) {
    if (e.message == Msg::kPowerRequest) {
      EXPECT_EQ(e.wparam, kPowerCommandCycle);
      EXPECT_EQ(e.lparam, kPowerCycleDelayMs);
    }
  }
  EXPECT_EQ(nvm.calls(), 2);
  const Posted expected{{Msg::kProgress, 0},
                        {Msg::kNvmPhase, kNvmPhaseWaiting},
                        {Msg::kNvmPhase, kNvmPhaseSettling},
                        {Msg::kNvmPhase, kNvmPhaseResetRunning},
                        {Msg::kJobSucceeded, 0}};
  EXPECT_EQ(PostedFor(0), expected);
  EXPECT_EQ(PostedFor(1), expected);
}

TEST_F(NvmPhaseTest, StopRequestEndsTheWaitForOtherSlots) {
  HoldSlotB();
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1, &nvm);
  a->SetPowerControl(true);
  RecordingRecorder recorder;
  a->SetRecorder(&recorder, "s");
  b->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));
  a->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
  a->RequestStop();
  ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kStopped);
  EXPECT_EQ(recorder.records()[0].result_code, ERR_ABORT);
  EXPECT_EQ(PostedFor(0),
            (Posted{{Msg::kProgress, 0}, {Msg::kNvmPhase, kNvmPhaseWaiting}, {Msg::kJobStopped, 0}}));
  EXPECT_EQ(nvm.calls(), 0);
  release_b_.Set();
  ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
}

TEST_F(NvmPhaseTest, FinishedOldJigSlotDoesNotHoldTheNvmPhase) {
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1);
  b->SetOldJig(true);
  RunJob(*b);
  a->SetPowerControl(true);
  RunJob(*a);
  EXPECT_EQ(PostedFor(0).back(), (std::pair<Msg, std::uint32_t>{Msg::kJobSucceeded, 0}));
  EXPECT_EQ(nvm.calls(), 1);
}

// A slot whose ping has had no answer (an empty position of a loop) holds
// no other slot's power cycle; from its handset's first answer on it does.
TEST_F(NvmPhaseTest, OnlyASlotThatMetItsHandsetHoldsThePowerCycle) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "B's handset answered" : "B still pings");
    test::RecordingConsoleSink sink;
    sink.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
    SyncEvent b_connecting{SyncEvent::Reset::kManual};
    SyncEvent release_b{SyncEvent::Reset::kManual};
    step_.Set([&](WorkerContext& w, JobMode mode) {
      if (w.com_number() != kComB || mode != JobMode::kConnect) return SUCCESS;
      if (answered) {
        // As the boot loader does: the fact, then its log line.
        w.facts.handset_answered = true;
        w.PortLogOnly("\nGot MOBILE_PING_ACK\n");
      }
      b_connecting.Set();
      release_b.Wait();
      return answered ? SUCCESS : ERR_TIMEOUT;
    });
    RecordingNvmReset nvm(true);
    auto a = MakeWorker(kComA, 0, &nvm);
    auto b = MakeWorker(kComB, 1, &nvm);
    a->SetConsoleWindow(&sink);
    b->SetConsoleWindow(&sink);
    a->SetPowerControl(true);
    // Released on every way out, or B's worker could never be joined.
    struct Release {
      SyncEvent& event;
      ~Release() { event.Set(); }
    } release_on_exit{release_b};
    b->Start();
    ASSERT_TRUE(b_connecting.WaitFor(kJobTimeout));
    a->Start();
    if (answered) {
      ASSERT_TRUE(sink.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
      EXPECT_EQ(sink.Count(Msg::kPowerRequest), 0u) << "B talks to its handset";
      release_b.Set();
    }
    // Without an answer from B's handset A ends while B still pings.
    ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
    EXPECT_EQ(sink.Count(Msg::kJobSucceeded, 0), 1u);
    EXPECT_EQ(nvm.calls(), 1);
    release_b.Set();
    ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
    EXPECT_FALSE(shared_.AnySlotBusy());
  }
}

TEST_F(NvmPhaseTest, FailedOrMissingNvmResetIsReportedAsErrNvmFullReset) {
  RecordingNvmReset failing(false);
  for (NvmReset* nvm : {static_cast<NvmReset*>(&failing), static_cast<NvmReset*>(nullptr)}) {
    test::RecordingConsoleSink sink;
    sink.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
    auto worker = MakeWorker(kComA, 0, nvm);
    RecordingRecorder recorder;
    worker->SetRecorder(&recorder, "s");
    worker->SetConsoleWindow(&sink);
    worker->SetPowerControl(true);
    RunJob(*worker);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kFailed);
    EXPECT_EQ(recorder.records()[0].result_code, ERR_NVMFULLRESET);
    EXPECT_TRUE(recorder.records()[0].power_control);
    const auto posted = sink.posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().message, Msg::kJobFailed);
    EXPECT_EQ(posted.back().wparam, ERR_NVMFULLRESET);
    EXPECT_EQ(sink.Count(Msg::kJobSucceeded), 0u);
  }
  EXPECT_EQ(failing.calls(), 1);
}

// Neither wait of the NVM phase is endless: a power cycle that never comes
// (a front end that lost the request) and other slots that never finish end
// the job with ERR_NVMFULLRESET and say which wait it was.
TEST_F(NvmPhaseTest, AWaitThatComesToItsLimitFailsTheJobWithItsCause) {
  struct Case {
    const char* what;
    bool hold_b;
    const char* cause;
  } cases[] = {
      {"no power cycle", false, "no power cycle within 100 ms of the request"},
      {"another slot never done", true, "other slots still downloading after 0 s (WAIT FOR OTHER D/L!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingConsoleSink sink;  // answers no power request
    RecordingNvmReset nvm(true);
    SyncEvent release{SyncEvent::Reset::kManual};
    step_.Set([&](WorkerContext& w, JobMode mode) {
      if (w.com_number() == kComB && mode == JobMode::kWrite) release.Wait();
      return SUCCESS;
    });
    auto a = MakeWorker(kComA, 0, &nvm);
    auto b = MakeWorker(kComB, 1, &nvm);
    RecordingRecorder recorder;
    a->SetRecorder(&recorder, "s");
    a->SetConsoleWindow(&sink);
    b->SetConsoleWindow(&sink);
    a->SetPowerControl(true);
    a->SetNvmWaitLimits(std::chrono::milliseconds(c.hold_b ? 100 : 60000), std::chrono::milliseconds(100));
    if (c.hold_b) {
      b->Start();
      ASSERT_TRUE(sink.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));
    }
    a->Start();
    ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].result_code, ERR_NVMFULLRESET);
    EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kFailed);
    EXPECT_EQ(recorder.records()[0].phase, "NVM");
    EXPECT_EQ(recorder.records()[0].cause, c.cause);
    EXPECT_EQ(nvm.calls(), 0);
    // A worker that left before its request is no longer counted as waiting:
    // the others' requests would wait for it for ever.
    if (c.hold_b) {
      EXPECT_EQ(shared_.waiting_count(), 0u);
    }
    release.Set();
    if (c.hold_b) {
      ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
    }
  }
}
}  // namespace
}  // namespace worker_test
}  // namespace torvane
