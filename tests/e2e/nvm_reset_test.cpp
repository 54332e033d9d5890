// A whole job through a worker with "Power Control" on, against a simulated
// handset that runs its firmware after the download: the power request, the
// NVM full reset over the service link, and the port held elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/download_job_step.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "platform/serial_device.h"
#include "service/handset_service.h"
#include "tests/e2e/station_bench.h"
#include "tests/support/recording_console_sink.h"

namespace torvane {
namespace {

using test::StationBench;
using Msg = test::Report;
constexpr std::uint32_t kCom = 5;
constexpr auto kJobTimeout = std::chrono::seconds(60);

class NvmResetJob : public ::testing::Test {
 protected:
  // Tessel_M1 with a small image, in a program directory of the test's own
  // whose "ports.map" sends COM5 to the handset's pseudo-terminal.
  void Prepare(std::uint32_t nvm_done_from) {
    ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
    ASSERT_TRUE(bench.LoadImage(64 * 1024));
    for (const auto& entry : std::filesystem::directory_iterator(TORVANE_TEST_DATA_DIR)) {
      if (entry.path().extension() == ".types") {
        std::filesystem::copy_file(entry.path(), bench.dir.path() / entry.path().filename());
      }
    }
    bench.settings->program_dir = bench.dir.dir();
    bench.settings->log_enabled = true;

    sim::HandsetConfig config;
    config.types_dir = TORVANE_TEST_DATA_DIR;
    config.com_number = static_cast<int>(kCom);
    config.pacing = false;
    config.firmware = true;
    config.nvm_done_from = nvm_done_from;
    std::string error;
    bench.handset = sim::SimHandset::Start(config, &error);
    ASSERT_TRUE(bench.handset) << error;
    bench.dir.Write("ports.map", "[Ports]\nCOM5=" + bench.handset->SlavePath() + "\n");
  }

  // Runs one job with power control on; `at_power_request` plays the
  // console's part before it reports the power cycle done.
  void RunJob(std::function<void()> at_power_request = {}) {
    console.SetPostHook([&](const test::RecordingConsoleSink::Entry& e) {
      if (e.message != Msg::kPowerRequest) return;
      if (at_power_request) at_power_request();
      shared.SetPowerDone();
    });
    nvm_reset.SetFinishWait(std::chrono::milliseconds(100));
    WorkerServices services;
    services.shared = &shared;
    services.settings = bench.settings.get();
    services.job_step = &step;
    services.nvm_reset = &nvm_reset;
    CTorvaneThread worker(services);
    worker.SetPort(kCom, 0);
    worker.SetBaudRate(115200);
    worker.SetOptions(true, true);
    worker.SetConsoleWindow(&console);
    worker.SetPowerControl(true);
    worker.SetOldJig(true);
    worker.SetPowerSettleTime(std::chrono::milliseconds(0));
    ASSERT_TRUE(worker.CreateThread());
    worker.Start();
    ASSERT_TRUE(worker.WaitForJobsFinished(1, kJobTimeout));
    worker.Shutdown();
  }

  // The NVM phase's reports and the job's end as "kind/wParam" texts.
  std::vector<std::string> NvmReports() const {
    std::vector<std::string> out;
    for (const auto& e : console.posted()) {
      const char* kind = e.message == Msg::kNvmPhase       ? "nvm"
                         : e.message == Msg::kPowerRequest ? "power"
                         : e.message == Msg::kJobSucceeded ? "ok"
                         : e.message == Msg::kJobFailed    ? "failed"
                         : e.message == Msg::kJobStopped   ? "stopped"
                                                           : nullptr;
      if (kind != nullptr) out.push_back(std::string(kind) + "/" + std::to_string(e.wparam));
    }
    return out;
  }

  int HandsetCommands(const std::string& text) const {
    int n = 0;
    for (const std::string& line : bench.handset->CommandLog()) {
      if (line.find("\"cmd\":\"" + text + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  StationBench bench;
  WorkerSharedState shared;
  test::RecordingConsoleSink console;
  DownloadJobStep step;
  ServiceNvmReset nvm_reset;
};

TEST_F(NvmResetJob, ConfirmedOnTheThirdAttemptEndsTheJobWithSuccess) {
  Prepare(3);
  RunJob();
  // Progress and stage messages come and go with the image; the NVM phase
  // is the part in question.
  // Waiting, the power cycle, the handsets booting, the reset, success.
  EXPECT_EQ(NvmReports(), (std::vector<std::string>{"nvm/1", "power/5", "nvm/3", "nvm/2", "ok/0"}));
  EXPECT_EQ(HandsetCommands("AT*TRACE"), 1);
  EXPECT_EQ(HandsetCommands("NVMFullReset"), 3);
  EXPECT_TRUE(bench.FlashMatchesImage());
  EXPECT_EQ(bench.handset->CurrentStage(), sim::Stage::kFirmware);
}

TEST_F(NvmResetJob, NeverConfirmedGivesUpAfterFiveCommands) {
  Prepare(6);
  RunJob();
  EXPECT_EQ(console.Count(Msg::kNvmPhase), 3u);
  EXPECT_EQ(console.Count(Msg::kJobSucceeded), 0u);
  ASSERT_EQ(console.Count(Msg::kJobFailed), 1u);
  EXPECT_EQ(console.posted().back().wparam, static_cast<std::uint32_t>(ERR_NVMFULLRESET));
  EXPECT_EQ(HandsetCommands("NVMFullReset"), 5);
}

TEST_F(NvmResetJob, PortHeldElsewhereEndsWithCode50Once) {
  Prepare(1);
  std::unique_ptr<SerialDevice> holder;
  RunJob([&] { holder = OpenSerialDevice(bench.handset->SlavePath()); });
  ASSERT_TRUE(holder) << "the test could not take the port";
  std::vector<std::uint32_t> failures;
  for (const auto& e : console.posted()) {
    if (e.message == Msg::kJobFailed) {
      failures.push_back(e.wparam);
      EXPECT_EQ(e.lparam, kCom);
    }
  }
  // One end per job, the most specific code: the NVM reset's own
  // ERR_SERVICE_PORT_OPEN, not the worker's general ERR_NVMFULLRESET after it.
  EXPECT_EQ(failures, (std::vector<std::uint32_t>{ERR_SERVICE_PORT_OPEN}));
  EXPECT_EQ(console.Count(Msg::kJobSucceeded), 0u);
  EXPECT_EQ(console.Count(Msg::kNvmPhase), 2u) << "waiting and booting; no reset may start";
  EXPECT_EQ(HandsetCommands("AT*TRACE"), 0);
  EXPECT_EQ(HandsetCommands("NVMFullReset"), 0);
}

}  // namespace
}  // namespace torvane
