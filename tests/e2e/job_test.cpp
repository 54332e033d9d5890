// Whole jobs through a worker thread and the real job step.
#include <gtest/gtest.h>

#include "job/download_job_step.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "platform/serial_device.h"
#include "tests/e2e/station_bench.h"
#include "tests/support/recording_console_sink.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Each test starts a worker thread on the fixture's shared state, bench settings and job step. The
// bench holds Tessel_M1 with a 200000-byte image, and handset_ belongs to the test.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.Configure("Tessel_M1", 0));
    ASSERT_TRUE(bench_.LoadImage(200000));
    bench_.settings->log_enabled = false;
  }

  // Takes the config by value so the types directory and pacing can be set before the handset
  // starts. The worker thread is created only after the handset is up.
  void StartWorker(sim::HandsetConfig config) {
    config.types_dir = TORVANE_TEST_DATA_DIR;
    config.pacing = false;
    std::string error;
    handset_ = sim::SimHandset::Start(config, &error);
    ASSERT_TRUE(handset_) << error;
    WorkerServices services;
    services.shared = &shared_;
    services.settings = bench_.settings.get();
    services.job_step = &step_;
    worker_ = std::make_unique<CTorvaneThread>(services);
    worker_->SetPort(5, 0);
    worker_->SetBaudRate(460800);
    worker_->SetConsoleWindow(&console_);
    worker_->SetOldJig(true);
    const std::string device = handset_->SlavePath();
    // The opener ignores the port name it is given and always opens the handset's pseudo-terminal,
    // captured by value.
    worker_->link().SetDeviceOpener([device](const std::string&) { return OpenSerialDevice(device); });
    ASSERT_TRUE(worker_->CreateThread());
  }

  // n counts finished jobs over the worker's whole life, so a second run waits for 2. Returns
  // false if that count is not reached within 60 s.
  bool RunJob(std::uint32_t n) {
    worker_->Start();
    return worker_->WaitForJobsFinished(n, 60s);
  }

  // Joins the console's log lines for index 0 into one string, so tests can search across line
  // breaks.
  std::string Log() const {
    std::string all;
    for (const std::string& line : console_.log_lines(0)) all += line;
    return all;
  }

  test::StationBench bench_;
  WorkerSharedState shared_;
  DownloadJobStep step_;
  test::RecordingConsoleSink console_;
  std::unique_ptr<sim::SimHandset> handset_;
  std::unique_ptr<CTorvaneThread> worker_;
};

TEST_F(JobTest, DownloadThenVerifyOnTheSameWorker) {
  StartWorker({});
  ASSERT_TRUE(RunJob(1));
  EXPECT_EQ(console_.Count(test::Report::kJobSucceeded, 0), 1u) << Log();
  EXPECT_EQ(console_.Count(test::Report::kJobFailed), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("SendFile=" + bench_.settings->platform.flash_loader_path + ", Mode=3\n"), std::string::npos);
  EXPECT_NE(log.find("TalkToBootloader: OK\n"), std::string::npos);
  EXPECT_NE(log.find("TalkToFlashloader: OK\n"), std::string::npos);
  // FlashMatchesImage reads bench_.handset, so the handset is moved in for the check and moved
  // back out afterwards.
  bench_.handset = std::move(handset_);
  EXPECT_TRUE(bench_.FlashMatchesImage());
  handset_ = std::move(bench_.handset);

  // Counts handset command log lines naming "OPEN". Comparing the count before and after the
  // verify job shows whether that job wrote anything.
  auto opens_sent = [this] {
    int n = 0;
    for (const std::string& line : handset_->CommandLog()) n += line.find("\"OPEN\"") != std::string::npos;
    return n;
  };
  const int opens = opens_sent();
  EXPECT_GT(opens, 0);
  // Verify mode on the same worker: the job total becomes 2, and the OPEN count must not change.
  bench_.settings->verify_mode = true;
  ASSERT_TRUE(RunJob(2));
  EXPECT_EQ(console_.Count(test::Report::kJobSucceeded, 0), 2u) << Log();
  EXPECT_NE(Log().find("Verifying Flash...."), std::string::npos);
  EXPECT_EQ(opens_sent(), opens) << "a verify job writes nothing";
}

TEST_F(JobTest, BootLoaderFailureIsReportedOnce) {
  sim::HandsetConfig config;
  config.boot_type = 9;  // a signature the station does not know
  StartWorker(config);
  ASSERT_TRUE(RunJob(1));
  EXPECT_EQ(console_.Count(test::Report::kJobFailed, 0), 1u);
  EXPECT_EQ(console_.Count(test::Report::kJobSucceeded), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("TalkToBootloader FAILED!: 26"), std::string::npos) << log;
  // No TalkToFlashloader line at all, so the job ends at the boot-loader failure. Every failure
  // report must carry ERR_UNKOWN_HW.
  EXPECT_EQ(log.find("TalkToFlashloader"), std::string::npos);
  for (const auto& e : console_.posted()) {
    if (e.message == test::Report::kJobFailed) {
      EXPECT_EQ(e.wparam, ERR_UNKOWN_HW);
    }
  }
}

// No worker thread is created here. Both an unknown mode value and a write before any connect
// return ERR_PROTOCOL, and the link must stay closed, so neither call opened the port.
TEST(JobStepModes, UnknownModeAndWriteBeforeConnect) {
  WorkerSharedState shared;
  auto settings = std::make_unique<DownloadSettings>();
  WorkerServices services;
  services.shared = &shared;
  services.settings = settings.get();
  CTorvaneThread worker(services);
  DownloadJobStep step;
  EXPECT_EQ(step.RunJobStep(worker, *settings, static_cast<JobMode>(2)), ERR_PROTOCOL);
  EXPECT_EQ(step.RunJobStep(worker, *settings, JobMode::kWrite), ERR_PROTOCOL);
  EXPECT_FALSE(worker.link().IsOpen());
}

}  // namespace
}  // namespace torvane
