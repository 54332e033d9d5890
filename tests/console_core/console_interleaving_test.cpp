// The console session under every order of events it can meet at once: the
// workers' reports (late ones of older jobs and doubled ends among them),
// the jig's starts, the digital inputs, the operator's clicks and the power
// requests, interleaved by a seeded scheduler. The workers are real, their
// downloads a gate the scheduler opens; the window's queue is the test's.
// After every step the rules the line relies on are checked: no "OK" without
// a taken start, one end per job and one "PS"/"FL" for every "OK", a result
// only for the slot's own job, counts that move once per job, and no slot
// idle while its worker runs. A failure prints its seed and the steps
// before it; TORVANE_INTERLEAVING_SEED replays one seed,
// TORVANE_INTERLEAVING_STEPS sets the steps per seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console_core/console_session.h"
#include "console_core/control_ids.h"
#include "image/result_code.h"
#include "image/sample_image.h"
#include "job/job_step.h"
#include "job/torvane_thread.h"
#include "loader/worker_context.h"
#include "station/port_io.h"
#include "tests/console_core/recording_host.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane::console {
namespace {

constexpr int kSlots = kConsoleSlots;
constexpr std::chrono::seconds kSettleBound{10};

// A program directory whose eight slot ports (COM5 to COM12) and station
// line (COM1) are pseudo-terminals nobody answers on, and a console
// configured on it with every slot in use.
struct PtyStation {
  PtyStation() {
    dir.CopyProgramFiles(TORVANE_TEST_DATA_DIR);
    SampleImageOptions options;
    options.total_bytes = 16u << 10;
    image = dir.Write("image.s3", MakeSampleImage(options).srecords);
    std::map<unsigned, std::string> map;
    for (std::size_t i = 0; i < ports.size(); ++i) map[static_cast<unsigned>(5 + i)] = ports[i].slave_path();
    map[1] = line.slave_path();
    dir.WritePortMap(map);
  }

  bool ok() const {
    return line.ok() && std::all_of(ports.begin(), ports.end(), [](const test::PtyPair& p) { return p.ok(); });
  }

  ConsoleSession::Options Options() {
    ConsoleSession::Options options;
    options.program_dir = dir.dir();
    options.card = &card;
    options.ports = &port_io;
    options.remember_flash_file = false;
    return options;
  }

  // Empty when `session` is configured with every slot in use.
  std::string Configure(RecordingHost& host, ConsoleSession& session) const {
    if (!session.Startup()) return "start-up refused";
    const std::vector<std::string> names = session.platform_names();
    const auto it = std::find(names.begin(), names.end(), "Tessel_M1");
    if (it == names.end()) return "no Tessel_M1 platform";
    const int index = static_cast<int>(it - names.begin());
    host.SetComboIndex(kIdHwPlatform, index);
    session.OnSelectPlatform(index);
    session.OnApplyPf();
    host.flash_file = image;
    session.OnOpen();
    session.OnApplyArea();
    session.OnSelectAll();
    session.OnApplyCfg();
    return session.configured() ? std::string() : "the console did not configure";
  }

  test::TempDir dir;
  std::string image;
  std::array<test::PtyPair, kSlots> ports;
  test::PtyPair line;
  IdleCard card;
  SimulatedPortIo port_io;
};

// Every worker's download: the connect step waits until the scheduler gives
// the slot a result, or until the worker is stopped.
class GateStep : public JobStep {
 public:
  ResultCode RunJobStep(WorkerContext& worker, DownloadSettings&, JobMode mode) override {
    if (mode != JobMode::kConnect) return SUCCESS;
    const std::size_t slot = worker.slot_index();
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_[slot] = true;
    // The stop flag is the worker's: looked at in short waits.
    while (!results_[slot] && !worker.AbortRequested()) changed_.wait_for(lock, std::chrono::milliseconds(2));
    waiting_[slot] = false;
    const std::optional<ResultCode> result = std::exchange(results_[slot], std::nullopt);
    return result ? *result : ERR_ABORT;
  }

  // True when slot's worker was waiting and now goes on with `code`.
  bool Release(std::size_t slot, ResultCode code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_[slot] || results_[slot]) return false;
    results_[slot] = code;
    changed_.notify_all();
    return true;
  }

  bool waiting(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_[slot] && !results_[slot];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<bool, kSlots> waiting_{};
  std::array<std::optional<ResultCode>, kSlots> results_{};
};

// The workers' reports go into the window's queue in the order each worker
// made them, log lines too: the scheduler decides when the window takes
// them, and no worker waits for it.
class QueueingSink : public ConsoleSink {
 public:
  QueueingSink(RecordingHost& host, std::unique_ptr<ConsoleSession>& session) : host_(host), session_(session) {}

  void Progress(JobRef job, std::uint32_t percent) override {
    Post([job, percent](ConsoleSession& s) { s.Progress(job, percent); });
  }
  void StageStarted(JobRef job, JobStage stage) override {
    Post([job, stage](ConsoleSession& s) { s.StageStarted(job, stage); });
  }
  void WriteStepStarted(JobRef job) override {
    Post([job](ConsoleSession& s) { s.WriteStepStarted(job); });
  }
  void NvmPhaseChanged(JobRef job, NvmPhase phase) override {
    Post([job, phase](ConsoleSession& s) { s.NvmPhaseChanged(job, phase); });
  }
  void JobSucceeded(JobRef job) override {
    Post([job](ConsoleSession& s) { s.JobSucceeded(job); });
  }
  void JobStopped(JobRef job) override {
    Post([job](ConsoleSession& s) { s.JobStopped(job); });
  }
  void JobFailed(JobRef job, std::uint32_t code, std::uint32_t com, const JobFailure& failure) override {
    Post([job, code, com, failure](ConsoleSession& s) { s.JobFailed(job, code, com, failure); });
  }
  void JobOver(JobRef job) override {
    Post([job](ConsoleSession& s) { s.JobOver(job); });
  }
  void PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) override {
    Post([job, command, delay_ms](ConsoleSession& s) { s.PowerRequest(job, command, delay_ms); });
  }
  void SendLogLine(JobRef job, std::string_view text) override {
    Post([job, line = std::string(text)](ConsoleSession& s) { s.SendLogLine(job, line); });
  }

 private:
  void Post(std::function<void(ConsoleSession&)> report) {
    host_.Post([this, report = std::move(report)] {
      if (session_) report(*session_);
    });
  }

  RecordingHost& host_;
  std::unique_ptr<ConsoleSession>& session_;
};

class Interleaving {
 public:
  Interleaving(std::uint32_t seed, int steps) : seed_(seed), steps_(steps), rng_(seed), sink_(host_, session_) {}

  // Empty when every step kept every rule; else what broke, with the steps
  // before it.
  std::string Run() {
    if (const std::string problem = SetUp(); !problem.empty()) return problem;
    for (int step = 0; step < steps_ && problem_.empty(); ++step) {
      now_ += static_cast<std::int64_t>(rng_() % 700);
      Step();
      Settle();
      Check();
    }
    if (problem_.empty()) Finish();
    std::string out = problem_;
    if (!out.empty()) {
      std::ostringstream text;
      text << "seed " << seed_ << ": " << out << "\nlast steps:";
      for (const std::string& s : history_) text << "\n  " << s;
      out = text.str();
    }
    session_.reset();
    return out;
  }

 private:
  std::string SetUp() {
    // The jobs never get past the gate's connect step.
    if (!station_.ok()) return "no pseudo-terminal";
    ConsoleSession::Options options = station_.Options();
    options.now_ms = [this] { return now_; };
    options.job_step = &gate_;
    options.worker_sink = &sink_;
    options.job_ended = [this](int n, std::uint32_t job, JobEnd end, const ConsoleFlow::EndReport& report) {
      OnJobEnded(n, job, end, report);
    };
    session_ = std::make_unique<ConsoleSession>(host_, options);
    return station_.Configure(host_, *session_);
  }

  CTorvaneThread& worker(int n) { return *session_->slot(n).worker; }
  int Pick(int count) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(count)); }
  void Note(std::string what) {
    history_.push_back(std::move(what));
    if (history_.size() > 40) history_.pop_front();
  }
  void Fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  void Step() {
    ConsoleSession& s = *session_;
    const int n = 1 + Pick(kSlots);
    switch (Pick(16)) {
      case 0:
        Note("GO" + std::to_string(n));
        s.OnGoButton(n);
        break;
      case 1:
        Note("Download All");
        s.OnDownloadAll();
        break;
      case 2: {
        const int mode = Pick(3);
        Note(mode == 0 ? "LCA Mode" : mode == 1 ? "Man. Mode" : "Auto. Mode");
        if (mode == 0) s.OnLcaMode();
        if (mode == 1) s.OnManMode();
        if (mode == 2) s.OnAutoMode();
        break;
      }
      case 3: {
        const bool paused = !host_.IsChecked(kIdSoundPause);
        Note(paused ? "pause" : "resume");
        host_.CheckControl(kIdSoundPause, paused);
        s.OnSoundPause(paused);
        break;
      }
      case 4:
        Note(s.configured() ? "Change CFG" : "Apply CFG");
        if (s.configured()) {
          s.OnChangeCfg();
        } else {
          s.OnApplyCfg();
        }
        break;
      case 5:
      case 6: {
        const int k = Pick(kSlots + 2);  // 0 and 9 name no position
        const std::uint32_t before = k >= 1 && k <= kSlots ? s.slot(k).job : 0;
        const JigLink::StartDecision d = s.DecideJigStart(k);
        Note("jig ST" + std::to_string(k) + (d.taken ? ": OK" : ": not taken (" + d.why + ")"));
        if (!d.taken) break;
        // "OK" only for a start that was taken: a new job of that slot runs.
        if (k < 1 || k > kSlots) {
          Fail("OK for position " + std::to_string(k));
          break;
        }
        if (s.slot(k).job != before + 1 || !s.flow().running(k)) Fail("OK without a started job on slot " + std::to_string(k));
        jig_jobs_.insert({k, s.slot(k).job});
        break;
      }
      case 7: {
        const auto rising = static_cast<std::uint8_t>(rng_());
        const auto falling = static_cast<std::uint8_t>(rng_() & ~rising);
        Note("inputs +" + std::to_string(rising) + " -" + std::to_string(falling));
        s.OnInputEdges(rising, falling);
        break;
      }
      case 8:
      case 9: {
        static constexpr ResultCode kEnds[] = {SUCCESS, SUCCESS, ERR_TIMEOUT, ERR_CRC};
        const ResultCode code = kEnds[Pick(4)];
        if (gate_.Release(static_cast<std::size_t>(n - 1), code)) {
          Note("worker " + std::to_string(n) + " ends " + ResultCodeSymbol(code));
        }
        break;
      }
      case 10:
      case 11:
      case 12:
        Note("window takes a report");
        host_.PumpOne();
        break;
      case 13: {
        // Reports that belong to no job the slot runs now: an older job's
        // late end, a second end of the job that has ended, a newer job's
        // progress. None may change the slot.
        const std::uint32_t job = s.slot(n).job;
        const auto i = static_cast<std::uint32_t>(n - 1);
        const int kind = Pick(3);
        if (kind == 0 && job > 1) {
          Note("late failure of slot " + std::to_string(n) + " job " + std::to_string(job - 1));
          s.JobFailed(JobRef{i, job - 1}, ERR_TIMEOUT, 0, {"connect", "late"});
        } else if (kind == 1 && s.slot(n).job_ended && job > 0) {
          Note("second end of slot " + std::to_string(n) + " job " + std::to_string(job));
          s.JobSucceeded(JobRef{i, job});
        } else {
          Note("progress of slot " + std::to_string(n) + " job " + std::to_string(job + 1));
          s.Progress(JobRef{i, job + 1}, 50);
        }
        break;
      }
      case 14:
        Note("power request of slot " + std::to_string(n));
        s.PowerRequest(JobRef{static_cast<std::uint32_t>(n - 1), s.slot(n).job}, kPowerCommandCycle, 1);
        break;
      default:
        Note("window takes every report");
        host_.Pump();
        break;
    }
    // The jig's line is nobody's: what the station sends it is let go.
    if (Pick(8) == 0) (void)station_.line.Read(4096, std::chrono::milliseconds(0));
  }

  // Every worker either idle or at the gate, so that the next step meets
  // the same state whatever the threads did meanwhile.
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
    for (int n = 1; n <= kSlots; ++n) {
      while (worker(n).GetState() != CTorvaneThread::kStateIdle && !gate_.waiting(static_cast<std::size_t>(n - 1))) {
        if (std::chrono::steady_clock::now() > deadline) {
          Fail("worker " + std::to_string(n) + " neither idle nor at the gate after " +
               std::to_string(kSettleBound.count()) + " s");
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  void OnJobEnded(int n, std::uint32_t job, JobEnd end, const ConsoleFlow::EndReport& report) {
    const std::string what = "slot " + std::to_string(n) + " job " + std::to_string(job);
    if (!ended_.insert({n, job}).second) Fail("a second end acted on for " + what);
    if (job == 0 || job != session_->slot(n).job) Fail("an end acted on for " + what + ", not the slot's job");
    // One "PS"/"FL" for every "OK", naming this job's result.
    if (jig_jobs_.count({n, job}) != 0 && !report.report_to_jig) Fail("no PS/FL for the jig's start of " + what);
    if (report.passed != (end == JobEnd::kSucceeded)) Fail("the lamp or jig hears another result for " + what);
    if (end != JobEnd::kCancelled) ++counted_[static_cast<std::size_t>(n - 1)];
  }

  void Check() {
    for (int n = 1; n <= kSlots && problem_.empty(); ++n) {
      const PortSlot& slot = session_->slot(n);
      const ConsoleFlow& flow = session_->flow();
      // A worker that runs has a slot that runs (or waits for its stop).
      if (worker(n).GetState() != CTorvaneThread::kStateIdle &&
          (slot.job_ended || !(flow.running(n) || flow.stopping(n)))) {
        Fail("slot " + std::to_string(n) + " idle while its worker runs");
      }
      // Counts move once per job that met its end, never otherwise.
      const SlotStatus& status = session_->slot_status()[static_cast<std::size_t>(n - 1)];
      const std::uint32_t counted = status.passes + status.failures + status.unanswered;
      if (counted != counted_[static_cast<std::size_t>(n - 1)]) {
        Fail("slot " + std::to_string(n) + " counts " + std::to_string(counted) + " jobs, " +
             std::to_string(counted_[static_cast<std::size_t>(n - 1)]) + " ended");
      }
    }
  }

  // Every job that started ends, once.
  void Finish() {
    for (int round = 0; round < 50; ++round) {
      for (int n = 1; n <= kSlots; ++n) gate_.Release(static_cast<std::size_t>(n - 1), SUCCESS);
      Settle();
      host_.Pump();
    }
    Check();
    std::uint32_t all_started = 0;
    for (int n = 1; n <= kSlots && problem_.empty(); ++n) {
      const std::uint32_t started = session_->slot(n).job;
      all_started += started;
      std::uint32_t ended = 0;
      for (std::uint32_t job = 1; job <= started; ++job) ended += ended_.count({n, job}) != 0 ? 1u : 0u;
      if (ended != started || worker(n).jobs_finished() != started) {
        Fail("slot " + std::to_string(n) + ": " + std::to_string(started) + " jobs started, " +
             std::to_string(ended) + " ends acted on, " + std::to_string(worker(n).jobs_finished()) + " finished");
      }
    }
    // A run that started nothing, or took no jig start, proved nothing.
    if (problem_.empty() && (all_started == 0 || jig_jobs_.empty())) {
      Fail(std::to_string(all_started) + " jobs and " + std::to_string(jig_jobs_.size()) + " jig starts: the run " +
           "did not exercise the station");
    }
    std::fprintf(stderr, "seed %u: %u jobs, %zu of them the jig's\n", static_cast<unsigned>(seed_), all_started,
                 jig_jobs_.size());
  }

  const std::uint32_t seed_;
  const int steps_;
  std::mt19937 rng_;
  std::int64_t now_ = 1000000;
  PtyStation station_;
  RecordingHost host_;
  GateStep gate_;
  std::unique_ptr<ConsoleSession> session_;
  QueueingSink sink_;
  std::set<std::pair<int, std::uint32_t>> jig_jobs_;
  std::set<std::pair<int, std::uint32_t>> ended_;
  std::array<std::uint32_t, kSlots> counted_{};
  std::deque<std::string> history_;
  std::string problem_;
};

// A configured console whose slot 1 runs a job held at its step, its reports
// so far taken by the window: the worker waits at the gate until the test
// releases it.
std::unique_ptr<ConsoleSession> StartHeldJob(PtyStation& station, RecordingHost& host, GateStep& gate) {
  if (!station.ok()) {
    ADD_FAILURE() << "no pseudo-terminals for the station";
    return nullptr;
  }
  ConsoleSession::Options options = station.Options();
  options.job_step = &gate;
  auto session = std::make_unique<ConsoleSession>(host, options);
  if (const std::string refused = station.Configure(host, *session); !refused.empty()) {
    ADD_FAILURE() << refused;
    return nullptr;
  }
  session->OnGoButton(1);
  // The worker's log lines wait for the window to take them.
  if (!test::WaitUntil([&] {
        host.Pump();
        return gate.waiting(0);
      })) {
    ADD_FAILURE() << "the job never reached its step";
    return nullptr;
  }
  host.Pump();
  return session;
}

// A step tried again: the slot's label says so while the job runs, its log
// view says why; an older job's retry changes nothing; the stage's text
// comes back when the step went through.
TEST(ConsoleRetries, TheLabelSaysRetryWhileTheLogSaysWhy) {
  PtyStation station;
  RecordingHost host;
  GateStep gate;
  auto session = StartHeldJob(station, host, gate);
  ASSERT_NE(session, nullptr);
  const std::uint32_t job = session->slot(1).job;
  ASSERT_NE(job, 0u);
  const std::string stage = host.status_[1].text;

  session->RetryState(JobRef{0, job - 1}, 2, 5, "an older job's");
  EXPECT_EQ(host.status_[1].text, stage);
  session->RetryState(JobRef{0, job}, 2, 5, "no answer to TXDT in 20 s");
  EXPECT_EQ(host.status_[1].text, " RETRY 2/5 ");
  EXPECT_NE(session->slot(1).log_text.find("retry 2/5: no answer to TXDT in 20 s"), std::string::npos);
  EXPECT_EQ(session->slot(1).log_text.find("an older job's"), std::string::npos);
  session->RetryState(JobRef{0, job}, 0, 0, {});
  EXPECT_EQ(host.status_[1].text, stage);

  ASSERT_TRUE(gate.Release(0, SUCCESS));
  ASSERT_TRUE(test::WaitUntil([&] {
    host.Pump();
    return !session->flow().running(1);
  }));
}

// What the station monitor reads (Published, from its own thread) follows
// every report of a running job, and a click that redraws the flow neither
// takes the slot back to an older state nor loses the station's facts.
TEST(ConsolePublished, TheMonitorSeesEachReportAsItLands) {
  PtyStation station;
  RecordingHost host;
  GateStep gate;
  auto session = StartHeldJob(station, host, gate);
  ASSERT_NE(session, nullptr);
  const std::uint32_t job = session->slot(1).job;
  ASSERT_NE(job, 0u);
  const auto published_slot = [&] {
    const PublishedStation p = session->Published();
    EXPECT_EQ(p.slot_states.size(), static_cast<std::size_t>(kSlots));
    EXPECT_EQ(p.platform, "Tessel_M1");
    return p.slot_states.at(0);
  };
  // The model's state is what the monitor must see after each report.
  const auto expect_latest = [&](const char* after) {
    const PublishedSlot seen = published_slot();
    const SlotStatus& now = session->slot_status()[0];
    EXPECT_EQ(seen.port, "COM5") << after;
    EXPECT_EQ(seen.status.phase, now.phase) << after;
    EXPECT_EQ(seen.status.percent, now.percent) << after;
    EXPECT_EQ(seen.status.stage, now.stage) << after;
    EXPECT_EQ(seen.status.retry, now.retry) << after;
    EXPECT_EQ(seen.status.finished, now.finished) << after;
    EXPECT_EQ(seen.status.passes, now.passes) << after;
    EXPECT_EQ(seen.status.over, now.over) << after;
  };

  const JobRef ref{0, job};
  session->StageStarted(ref, JobStage::kProgramming);
  session->WriteStepStarted(ref);
  session->Progress(ref, 37);
  EXPECT_EQ(published_slot().status.percent, 37u);
  expect_latest("progress");
  session->RetryState(ref, 2, 5, "no answer to TXDT in 20 s");
  EXPECT_NE(published_slot().status.retry, "");
  expect_latest("a retry");
  session->RetryState(ref, 0, 0, {});
  expect_latest("the retry over");
  session->Progress(ref, 64);
  // A click that redraws the flow (PORT2 off) copies the facts and the
  // ports, not an older slot.
  host.CheckControl(kSlotControlIds[1].port_check, false);
  session->OnPortCheck(2, false);
  EXPECT_EQ(published_slot().status.percent, 64u);
  expect_latest("a redraw");
  session->NvmPhaseChanged(ref, NvmPhase::kWaitingForOthers);
  EXPECT_EQ(published_slot().nvm_phase, NvmPhase::kWaitingForOthers);
  expect_latest("an NVM phase");

  ASSERT_TRUE(gate.Release(0, SUCCESS));
  ASSERT_TRUE(test::WaitUntil([&] {
    host.Pump();
    return session->slot_status()[0].over;
  }));
  EXPECT_TRUE(published_slot().status.finished);
  expect_latest("the job's end");
  // The slots no report touched are the start port entry's.
  EXPECT_EQ(session->Published().slot_states.at(7).port, "COM12");
  EXPECT_FALSE(session->Published().slot_states.at(7).status.started);
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

TEST(ConsoleInterleaving, EveryOrderOfReportsClicksJigAndInputsKeepsTheRules) {
  const int steps = EnvInt("TORVANE_INTERLEAVING_STEPS", 25000);
  std::vector<std::uint32_t> seeds = {1, 2, 3, 4};
  if (const int seed = EnvInt("TORVANE_INTERLEAVING_SEED", 0); seed != 0) seeds = {static_cast<std::uint32_t>(seed)};
  for (const std::uint32_t seed : seeds) {
    Interleaving run(seed, steps);
    const std::string problem = run.Run();
    ASSERT_TRUE(problem.empty()) << problem << "\n(replay: TORVANE_INTERLEAVING_SEED=" << seed << ")";
  }
}

}  // namespace
}  // namespace torvane::console
