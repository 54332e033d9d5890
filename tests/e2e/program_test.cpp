// Programming and verification against simulated handsets.
#include <gtest/gtest.h>

#include "loader/boot_loader.h"
#include "loader/flash_loader_handover.h"
#include "loader/flash_verification.h"
#include "loader/sector_walk.h"
#include "sim/fault_plan.h"
#include "tests/e2e/station_bench.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using test::Fault;
using test::StationBench;

// A new job on the same handset: pinging restarts its boot ROM, as after a
// power cycle.
bool Reconnect(StationBench& bench) {
  bench.job = std::make_unique<LoaderJob>(*bench.host, *bench.settings);
  const ResultCode rc = test::Connect(*bench.job);
  EXPECT_EQ(rc, SUCCESS) << bench.host->Log();
  return rc == SUCCESS;
}

// Configures Tessel_M1 with an image and connects to a fresh handset.
bool Connected(StationBench& bench, std::uint32_t image_bytes, std::vector<std::string> faults = {},
               std::uint32_t seed = 1) {
  if (!bench.Configure("Tessel_M1", 0) || !bench.LoadImage(image_bytes, seed)) return false;
  sim::HandsetConfig config;
  config.pacing = false;
  for (const std::string& f : faults) config.faults.push_back(Fault(f));
  if (!bench.Start(config)) return false;
  const ResultCode rc = test::Connect(*bench.job);
  EXPECT_EQ(rc, SUCCESS) << bench.host->Log();
  return rc == SUCCESS;
}

TEST(Program, WritesTheImageAndVerifies) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 600000));
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS) << bench.host->Log();
  EXPECT_TRUE(bench.FlashMatchesImage());
  EXPECT_EQ(bench.host->progress.back(), 100u);
  EXPECT_EQ(bench.host->stages, (std::vector<JobStage>{JobStage::kProgramming, JobStage::kReadBack}));
  EXPECT_TRUE(bench.host->Logged("Read-back: OK\n")) << bench.host->Log();
  EXPECT_TRUE(bench.host->Logged("There are 2 reserved regions defined:\n"));
  EXPECT_TRUE(bench.host->Logged(" ============ Loading Flash ==============\n"));
  EXPECT_EQ(bench.Commands("OPEN"), bench.Commands("CLOS"));
  EXPECT_EQ(bench.Commands("DONE"), 1);
  ASSERT_TRUE(Reconnect(bench));
  EXPECT_EQ(VerifyFlash(*bench.job), SUCCESS) << bench.host->Log();
}

TEST(Program, SectorFlagsAndOneOpenPerSector) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 2u << 20));
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS);
  // The boot block starts sector 0 and ends inside it: a part sector.
  EXPECT_TRUE(bench.host->Logged("OpenSector: 0/0, 0x00000000, 131072, 0x13\n")) << bench.host->Log();
  // The sample image's large blocks cover whole 128 KB sectors.
  EXPECT_TRUE(bench.host->Logged(", 131072, 0x11\n")) << bench.host->Log();
  // Each sector is opened once, however many regions it holds.
  const std::string log = bench.host->Log();
  for (std::size_t at = log.find("OpenSector: "); at != std::string::npos; at = log.find("OpenSector: ", at + 1)) {
    const std::string head = log.substr(at, log.find(',', at) - at + 1);
    EXPECT_EQ(log.find(head, at + 1), std::string::npos) << head << " opened twice\n" << log.substr(at, 1500);
  }
}

TEST(Program, EmptyImageSendsSetupAndDone) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 0));
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS) << bench.host->Log();
  EXPECT_EQ(bench.Commands("SETP"), 1);
  EXPECT_EQ(bench.Commands("DONE"), 1);
  EXPECT_EQ(bench.Commands("OPEN"), 0);
  EXPECT_TRUE(bench.host->progress.empty() || bench.host->progress.back() == 100u);
}

TEST(Program, DifferentOnlyOverAnUnchangedImageWritesNothing) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 600000));
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS);
  const int opens = bench.Commands("OPEN"), closes = bench.Commands("CLOS"), sends = bench.Commands("TXDT");

  bench.settings->different_only = true;
  bench.host->progress.clear();
  ASSERT_TRUE(Reconnect(bench));
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS) << bench.host->Log();
  EXPECT_EQ(bench.Commands("OPEN"), opens);
  EXPECT_EQ(bench.Commands("CLOS"), closes);
  EXPECT_EQ(bench.Commands("TXDT"), sends);
  EXPECT_GT(bench.Commands("VRFY"), 0);
  EXPECT_EQ(bench.host->progress.back(), 100u);
}

TEST(Program, DifferentOnlyRewritesFromTheSectorStartAfterADifference) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 2u << 20));
  ASSERT_LE(bench.image.regions[1].start, 0x20000u);
  ASSERT_GE(bench.image.regions[1].end, 0x5FFFFu);
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS);
  // Change one byte in the second 64 KB of the first whole sector (0x20000).
  std::uint8_t* byte = bench.settings->firmware_image.windows[0].data.get() + 0x30010;
  *byte = static_cast<std::uint8_t>(~*byte);
  bench.image.flat[0x30010] = *byte;
  bench.settings->different_only = true;
  const int opens = bench.Commands("OPEN");
  ASSERT_TRUE(Reconnect(bench));
  const std::size_t before = bench.host->Log().size();
  ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS) << bench.host->Log();
  EXPECT_TRUE(bench.FlashMatchesImage());
  // The walk's part of the run; the read-back after it compares everything.
  const std::string all = bench.host->Log().substr(before);
  const std::string run = all.substr(0, all.find("Read-back: verifying"));
  EXPECT_TRUE(bench.host->Logged("VerifyData: Detected difference")) << run;
  EXPECT_TRUE(bench.host->Logged("OpenSector: 0/1, 0x00020000, 131072, 0x11\n")) << bench.host->Log();
  // Sector 0 compared equal and was left alone; from sector 1 on the region is written.
  EXPECT_GT(bench.Commands("OPEN"), opens);
  EXPECT_EQ(run.find("OpenSector: 0/0"), std::string::npos) << run;
  EXPECT_EQ(run.find("VerifyData: 0x00040000"), std::string::npos) << "sector 2 is written without comparing";
}

struct ProgramFaultCase {
  const char* what;
  std::vector<std::string> faults;
  ResultCode code;
  const char* line;
  // Part of a failure's reason; the retry states the front end was shown.
  const char* cause = "";
  std::vector<std::string> retries = {};
};

TEST(Program, FaultsEitherRecoverOrEndWithTheirCode) {
  const ProgramFaultCase cases[] = {
      {"data error once", {"error:TXDT@2"}, SUCCESS, "Retry 1: SendData\n"},
      {"data answer lost", {"drop:TXDT@3"}, SUCCESS, "Retry 1: SendData\n", "",
       {"2/5: no answer to TXDT in 20 s", "over"}},
      {"open refused once", {"error:OPEN@2"}, SUCCESS, "Retry 1: OpenSector\n"},
      {"close refused once", {"error:CLOS@1"}, SUCCESS, "CloseSector: 0/0\n"},
      {"close refused five times", {"error:CLOS@1-5"}, SUCCESS, "CloseSector: 0/0\n"},
      {"close refused six times", {"error:CLOS@1-6"}, ERR_CMD_FAILED, "CloseSector: 0/0\n",
       "the flash loader refused CLOS with error 12"},
      {"send refused always", {"error:TXDT@1+"}, ERR_SEND_DATA, "Giving up on SendData\n",
       "Giving up on SendData after 5 tries in"},
      {"setup refused always", {"error:SETP@1+"}, ERR_TOO_MANY_RETRIES, "Giving up on Setup\n",
       "(last: the flash loader refused SETP with error 12"},
      {"message before answers", {"msg:TXDT@1-3", "dump:OPEN@1"}, SUCCESS, "MSG: flash loader ready\n"},
      // The link finds the device gone and the loader ends at once, as on a
      // stop; the worker names the cause.
      {"unplugged mid-transfer", {"unplug:TXDT@3"}, ERR_ABORT, "2. WaitFor4CCs failed: 3\n"},
  };
  for (const ProgramFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    StationBench bench;
    ASSERT_TRUE(Connected(bench, 300000, c.faults));
    EXPECT_EQ(ProgramFlash(*bench.job), c.code) << bench.host->Log();
    EXPECT_TRUE(bench.host->Seen(c.line)) << bench.host->Log();
    if (c.code == SUCCESS) {
      EXPECT_TRUE(bench.FlashMatchesImage());
    }
    EXPECT_NE(bench.host->Cause().find(c.cause), std::string::npos) << bench.host->Cause();
    if (!c.retries.empty()) {
      EXPECT_EQ(bench.host->retries, c.retries);
    }
  }
}

// A bit that flips after the loader acknowledged its write: the read-back
// of the programming run finds it; without the read-back the run ends in
// success and only a later verification finds it.
TEST(Program, AFlippedBitFailsTheReadBackOrALaterVerification) {
  for (const bool read_back : {true, false}) {
    SCOPED_TRACE(read_back ? "with the read-back" : "without the read-back");
    StationBench bench;
    ASSERT_TRUE(Connected(bench, 300000, {"flip-bit=0x10010"}));
    bench.settings->verify_after = read_back;
    if (read_back) {
      EXPECT_EQ(ProgramFlash(*bench.job), ERR_VERIFY_DIFFERENCE) << bench.host->Log();
      EXPECT_TRUE(bench.host->Logged("Read-back FAILED: flash differs from the image in 0x00010000 - "))
          << bench.host->Log();
      EXPECT_EQ(bench.Commands("DONE"), 0);
      continue;
    }
    ASSERT_EQ(ProgramFlash(*bench.job), SUCCESS) << bench.host->Log();
    EXPECT_EQ(bench.Commands("VRFY"), 0);
    ASSERT_TRUE(Reconnect(bench));
    EXPECT_EQ(VerifyFlash(*bench.job), ERR_VERIFY_DIFFERENCE) << bench.host->Log();
    EXPECT_TRUE(bench.host->Logged("WARN : VerifyData: Difference found !"));
  }
}

TEST(Program, StopRequestMidProgramming) {
  StationBench bench;
  ASSERT_TRUE(Connected(bench, 600000));
  bench.host->abort = false;
  std::thread stopper([&] {
    test::WaitUntil([&] { return bench.Commands("TXDT") >= 2; });
    bench.host->abort = true;
  });
  EXPECT_EQ(ProgramFlash(*bench.job), ERR_ABORT);
  stopper.join();
  EXPECT_EQ(bench.Commands("DONE"), 0);
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

TEST(Program, EraseUnusedBeyondTheImageWindowFailsWithoutRetries) {
  test::StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
  // An image window of 8 MB in front of the 16 MB chip.
  bench.settings->firmware_image.windows[0].end = 0x7FFFFF;
  ASSERT_TRUE(AllocateImageBuffers(bench.settings->images()));
  ASSERT_TRUE(bench.LoadImage(100000));
  sim::HandsetConfig config;
  config.pacing = false;
  ASSERT_TRUE(bench.Start(config));
  ASSERT_EQ(test::Connect(*bench.job), SUCCESS);
  bench.settings->erase_unused = true;
  EXPECT_EQ(ProgramFlash(*bench.job), ERR_RANGE_OUTSIDE_FLASH) << bench.host->Log();
  EXPECT_TRUE(bench.host->Logged("Erase unused' option is ENABLED !\n"));
  EXPECT_TRUE(bench.host->Logged("No image data for 0x00800000 - "));
  EXPECT_FALSE(bench.host->Seen("Retry 1: SendData"));
}

}  // namespace
}  // namespace torvane
