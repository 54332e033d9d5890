#include "job/slot_status.h"

#include <gtest/gtest.h>

#include <optional>

namespace torvane {
namespace {

using Clock = SlotStatusModel::Clock;

// A job's reports in order, as the worker makes them.
enum class Report { kStart, kLoaderProgress, kWriteStep, kProgress50, kReadBack, kNvmWait, kOk, kStop, kFail };

void Apply(SlotStatusModel& model, std::size_t slot, Report r) {
  const Clock::time_point now = Clock::now();
  switch (r) {
    case Report::kStart: model.JobStarted(slot, now); break;
    case Report::kLoaderProgress: model.Progress(slot, 80, now); break;
    case Report::kWriteStep: model.WriteStepStarted(slot, now); break;
    case Report::kProgress50: model.Progress(slot, 50, now); break;
    case Report::kReadBack: model.StageStarted(slot, JobStage::kReadBack, now); break;
    case Report::kNvmWait: model.NvmPhaseChanged(slot, NvmPhase::kWaitingForOthers, now); break;
    case Report::kOk: model.JobSucceeded(slot, now); break;
    case Report::kStop: model.JobStopped(slot, now); break;
    case Report::kFail: model.JobFailed(slot, ERR_TIMEOUT, {"connect", "no answer"}, now); break;
  }
}

TEST(SlotStatusModelTest, BarTextFollowsTheJobAndNeverShowsTheLoadersFigure) {
  SlotStatusModel model;
  model.AddSlot("COM5", 5);
  const struct {
    Report report;
    const char* bar;
    JobPhase phase;
  } steps[] = {
      {Report::kStart, "DOWNLOAD READY", JobPhase::kConnect},
      {Report::kLoaderProgress, "DOWNLOAD READY", JobPhase::kLoaders},
      {Report::kWriteStep, " Downloading   0%... ", JobPhase::kProgramming},
      {Report::kProgress50, " Downloading  50%... ", JobPhase::kProgramming},
      {Report::kReadBack, " Read back   0%... ", JobPhase::kReadBack},
      {Report::kNvmWait, " Downloading  50%... ", JobPhase::kNvm},
      {Report::kOk, "DOWNLOAD OK", JobPhase::kNvm},
  };
  for (const auto& step : steps) {
    Apply(model, 0, step.report);
    EXPECT_EQ(model.BarText(0), step.bar) << static_cast<int>(step.report);
    EXPECT_EQ(model[0].phase, step.phase) << static_cast<int>(step.report);
  }
  EXPECT_EQ(model[0].stage, "WAIT FOR OTHER D/L!");
  EXPECT_EQ(model[0].bar_percent, 100u);
}

// The read-back posts its own figure from 0 after the write's 100: the bar
// follows it under its own text, and the write's figure is kept for what
// comes after (the read-back is not a second pass of the write).
TEST(SlotStatusModelTest, ProgressDuringTheReadBackIsTheReadBacksOwn) {
  SlotStatusModel model;
  model.AddSlot("COM5", 5);
  const Clock::time_point now = Clock::now();
  model.JobStarted(0, now);
  model.WriteStepStarted(0, now);
  const struct {
    const char* what;
    std::optional<JobStage> stage;
    std::uint32_t progress;
    const char* bar;
    std::uint32_t figure;  // bar_figure()
    std::uint32_t written;  // bar_percent
  } steps[] = {
      {"the write ends", std::nullopt, 100, " Downloading 100%... ", 100, 100},
      {"the read-back starts", JobStage::kReadBack, 0, " Read back   0%... ", 0, 100},
      {"the read-back at 46 %", std::nullopt, 46, " Read back  46%... ", 46, 100},
      {"the read-back ends", std::nullopt, 100, " Read back 100%... ", 100, 100},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.stage) {
      model.StageStarted(0, *step.stage, now);
    } else {
      model.Progress(0, step.progress, now);
    }
    EXPECT_EQ(model.BarText(0), step.bar);
    EXPECT_EQ(model[0].bar_figure(), step.figure);
    EXPECT_EQ(model[0].bar_percent, step.written);
  }
  EXPECT_EQ(model[0].phase, JobPhase::kReadBack);
  EXPECT_TRUE(model[0].reading_back());
  EXPECT_FALSE(model[0].measured());
  EXPECT_EQ(model[0].stage, " VERIFYING FLASH! ");
  model.NvmPhaseChanged(0, NvmPhase::kWaitingForOthers, now);
  EXPECT_EQ(model.BarText(0), " Downloading 100%... ");
  model.JobSucceeded(0, now);
  EXPECT_EQ(model.BarText(0), "DOWNLOAD OK");
}

TEST(SlotStatusModelTest, EachJobCountsOnceByItsLastEnd) {
  SlotStatusModel model;
  model.AddSlot("COM1", 1);
  model.AddSlot("/dev/ttyUSB0", 0);
  const struct {
    std::size_t slot;
    std::vector<Report> job;
  } jobs[] = {
      {0, {Report::kStart, Report::kWriteStep, Report::kOk}},
      {0, {Report::kStart, Report::kWriteStep, Report::kFail, Report::kFail}},  // two NVM failures: one job
      {0, {Report::kStart, Report::kWriteStep, Report::kFail, Report::kStop}},  // failed, then stopped
      {0, {Report::kStart, Report::kFail}},                                     // no handset answered
      {1, {Report::kStart, Report::kWriteStep, Report::kProgress50, Report::kOk}},
  };
  for (const auto& j : jobs) {
    for (Report r : j.job) Apply(model, j.slot, r);
  }
  EXPECT_EQ(model[0].passes, 1u);
  EXPECT_EQ(model[0].failures, 1u);
  EXPECT_EQ(model[0].unanswered, 1u);
  EXPECT_EQ(model.CountsText(0), "P 1  F 2");
  EXPECT_EQ(model.CountsText(1), "P 1  F 0");
  EXPECT_EQ(model[0].last_failure, ERR_TIMEOUT) << "the NVM failure, not the unanswered ping's";
  EXPECT_EQ(model[0].cause, "no answer");
  // Two failed jobs since the pass (the stopped one neither ends nor adds).
  EXPECT_EQ(model[0].failure_streak, 2u);
  EXPECT_EQ(model[0].streak_code, ERR_TIMEOUT);
  Apply(model, 0, Report::kStart);
  Apply(model, 0, Report::kOk);
  EXPECT_EQ(model[0].failure_streak, 0u) << "a pass clears the streak";
  // Reports of a slot the model does not have change nothing.
  Apply(model, 7, Report::kStart);
  EXPECT_EQ(model.size(), 2u);
}

// The slot's last ended job, with its phase, cause and times, stays beside
// the next job until that one ends. A port that did not open is the port's
// fault, not a job without a handset.
TEST(SlotStatusModelTest, TheLastEndedJobStaysWhileTheNextRuns) {
  using std::chrono::seconds;
  SlotStatusModel model;
  model.AddSlot("COM5", 5);
  const SlotStatus& s = model[0];
  EXPECT_FALSE(s.last_ended);
  const Clock::time_point t = Clock::now();
  model.JobStarted(0, t);
  model.Progress(0, 40, t + seconds(1));
  model.JobFailed(0, ERR_FLASHTYPE, {"loaders", "flash 0x01/0x9999 is not in flash.types"}, t + seconds(5));
  model.JobStarted(0, t + seconds(6));
  model.WriteStepStarted(0, t + seconds(8));
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(s.cause.empty() && s.result.empty()) << "the running job has no end yet";
  ASSERT_TRUE(s.last_ended);
  EXPECT_EQ(s.last_ended->code, ERR_FLASHTYPE);
  EXPECT_EQ(s.last_ended->result, model.FailureText(0, ERR_FLASHTYPE));
  EXPECT_EQ(s.last_ended->fail_phase, "loaders");
  EXPECT_EQ(s.last_ended->cause, "flash 0x01/0x9999 is not in flash.types");
  EXPECT_EQ(s.last_ended->start, t);
  EXPECT_EQ(s.last_ended->end, t + seconds(5));
  model.JobSucceeded(0, t + seconds(30));
  EXPECT_TRUE(s.last_ended->succeeded);
  EXPECT_EQ(s.last_ended->result, "DOWNLOAD OK");
  EXPECT_TRUE(s.last_ended->cause.empty() && s.last_ended->fail_phase.empty());
  EXPECT_EQ(s.last_ended->start, t + seconds(6));

  for (int i = 0; i < 2; ++i) {
    model.JobStarted(0, t + seconds(40 + i));
    model.JobFailed(0, ERR_COM, {kPortOpenPhase, "/dev/ttyUSB9: No such file or directory"}, t + seconds(40 + i));
  }
  EXPECT_EQ(s.port_faults, 2u);
  EXPECT_EQ(s.unanswered, 0u);
  EXPECT_EQ(s.failures, 1u);
  EXPECT_EQ(s.failure_streak, 2u);
  EXPECT_EQ(model.CountsText(0), "P 1  F 3");
}

TEST(SlotStatusModelTest, FailureAndCancelTextsNameThePortAndTheMode) {
  SlotStatusModel model(/*verify_mode=*/true);
  model.AddSlot("COM7", 7);
  model.AddSlot("/dev/ttyUSB3", 0);
  Apply(model, 0, Report::kStart);
  Apply(model, 0, Report::kStop);
  EXPECT_EQ(model.BarText(0), "VERIFY CANCELED");
  EXPECT_EQ(model.FailureText(1, ERR_SERVICE_PORT_OPEN), " ERR_/dev/ttyUSB3 OPEN");
  EXPECT_EQ(model.FailureText(0, ERR_SERVICE_PORT_OPEN), ResultOperatorText(ERR_SERVICE_PORT_OPEN, 7));
  model.SetVerifyMode(false);
  EXPECT_EQ(model.BarText(1), "DOWNLOAD READY");
}

// Whether a job read the flash back is the setting it started with, and a
// verify job, which compares the whole flash, never goes without.
TEST(SlotStatusModelTest, ReadBackOffIsTheJobsOwnAndOnlyAPassOfItLacksTheCheck) {
  const struct {
    bool verify_mode;
    bool verify_after;
    Report end;
    bool read_back_off;
    bool unread_pass;
    const char* bar;
  } cases[] = {
      {false, true, Report::kOk, false, false, "DOWNLOAD OK"},
      {false, false, Report::kOk, true, true, "DOWNLOAD OK"},
      {false, false, Report::kFail, true, false, nullptr},
      {false, false, Report::kStop, true, false, "DOWNLOAD CANCELED"},
      {true, false, Report::kOk, false, false, "VERIFY OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "verify " << c.verify_mode << ", read-back " << c.verify_after << ", end "
                                      << static_cast<int>(c.end));
    SlotStatusModel model(c.verify_mode);
    model.AddSlot("COM5", 5);
    model.SetVerifyAfter(c.verify_after);
    Apply(model, 0, Report::kStart);
    // A change while the job runs is for the next one.
    model.SetVerifyAfter(!c.verify_after);
    Apply(model, 0, Report::kWriteStep);
    Apply(model, 0, c.end);
    EXPECT_EQ(model[0].read_back_off, c.read_back_off);
    EXPECT_EQ(model[0].passed_without_read_back(), c.unread_pass);
    // The result's own text is the console's, whatever the read-back.
    if (c.bar != nullptr) {
      EXPECT_EQ(model.BarText(0), c.bar);
    }
    Apply(model, 0, Report::kStart);
    EXPECT_EQ(model[0].read_back_off, c.verify_after && !c.verify_mode) << "the next job takes the new setting";
    EXPECT_FALSE(model[0].passed_without_read_back()) << "a running job has not passed";
  }
}

}  // namespace
}  // namespace torvane
