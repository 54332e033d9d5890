// Boot ROM to identified flash loader, against simulated handsets.
#include <gtest/gtest.h>

#include "loader/boot_loader.h"
#include "loader/flash_loader_handover.h"
#include "sim/fault_plan.h"
#include "tests/e2e/station_bench.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using test::Fault;
using test::StationBench;

// Runs the shared connect helper on the job the bench built in Start. Tests that need a second job
// on the same host build a LoaderJob directly instead.
ResultCode Connect(StationBench& bench) { return test::Connect(*bench.job); }

struct FamilyCase {
  const char* platform;
  ModelFamily family;
  const char* chip;  // "" for the family's default chip
  const char* title;
  // The identification line the host must log for the chip. The family-2 row asks for a chip whose
  // ID has eight hex digits, and its expected line carries all eight.
  const char* chip_line;
};

TEST(Connect, EveryFamilyIdentifiesItsChip) {
  const FamilyCase cases[] = {
      {"Tessel_M1", 0, "", "TalkToFlashloader (using COM5)\n", "0x01/0x227e: AMD/Spansion 128 Mbit"},
      {"Marl_M1", 1, "", "TalkToFlashloaderForMarl (using COM5)\n", "0x01/0x227e: AMD/Spansion 128 Mbit"},
      {"Tessel_M1", 2, "amd:0x0001:0x227e0000", "TalkToFlashloaderForFenn (using COM5)\n",
       "0x01/0x227e0000: AMD/Spansion 128 Mbit"},
      {"Marl_M1", 3, "", "TalkToFlashloaderForSorrel (using COM5)\n", "0x01/0x227e: AMD/Spansion 128 Mbit"},
      {"Yarrow_NAND_USB", 4, "", "TalkToFlashloader (using COM5)\n", "0xec/0x00f1: Samsung 1 Gbit NAND"},
      {"Tansy_M1", 5, "", "TalkToFlashloaderForMarl (using COM5)\n", "0x20/0x880d: ST 64 Mbit"},
      {"Yarrow_NAND_USB", 6, "", "TalkToFlashloader (using COM5)\n", "0xec/0x00f1: Samsung 1 Gbit NAND"},
  };
  // Each row gets a fresh bench and handset, so no link state or log text carries over from one
  // family to the next.
  for (const FamilyCase& c : cases) {
    // The trace joins the title and the family number, so a failing row names both the talk
    // routine and the family that failed.
    SCOPED_TRACE(c.title + std::to_string(c.family));
    StationBench bench;
    ASSERT_TRUE(bench.Configure(c.platform, c.family));
    sim::HandsetConfig config;
    config.family = static_cast<int>(c.family);
    config.pacing = false;
    // An empty chip string leaves config.chips empty and the handset uses its family's default
    // chip. Otherwise the request is parsed, and a parse error fails the row with its message.
    if (*c.chip) {
      sim::ChipRequest chip;
      std::string error;
      ASSERT_TRUE(sim::ParseChipRequest(c.chip, &chip, &error)) << error;
      config.chips.push_back(chip);
    }
    ASSERT_TRUE(bench.Start(config));
    EXPECT_EQ(Connect(bench), SUCCESS) << bench.host->Log();
    EXPECT_TRUE(bench.host->Logged(c.title)) << bench.host->Log();
    EXPECT_TRUE(bench.host->Logged(c.chip_line)) << bench.host->Log();
    EXPECT_TRUE(bench.host->Logged("Talking to setup loader\n"));
    // Every family must report exactly one chip of nonzero size, and the last progress report must
    // be 100.
    EXPECT_EQ(bench.job->flash.chip_count, 1u);
    EXPECT_GT(bench.job->flash.total_bytes, 0u);
    EXPECT_EQ(bench.host->progress.back(), 100u);
  }
}

TEST(Connect, PassiveBootLoaderWithoutSetupLoader) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_Passive_Chips", 0));
  sim::HandsetConfig config;
  config.pacing = false;
  config.setup_loader = false;
  config.boot_type = 2;
  config.info_length = 16;  // no extra words: no ID register line
  ASSERT_TRUE(bench.Start(config));
  EXPECT_EQ(Connect(bench), SUCCESS) << bench.host->Log();
  // With the setup loader off, neither the setup-loader line nor the ID register line may appear.
  // The flash loader loads in a single step (1/1), and the boot type echoes config.boot_type.
  EXPECT_FALSE(bench.host->Logged("Talking to setup loader"));
  EXPECT_FALSE(bench.host->Logged("ID register"));
  EXPECT_TRUE(bench.host->Logged("Loading flash loader (1/1) ...\n"));
  EXPECT_TRUE(bench.host->Logged("Bootloader type: 2(0)\n"));
}

TEST(Connect, BaudChangeTo921600) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
  sim::HandsetConfig config;
  config.pacing = false;
  ASSERT_TRUE(bench.Start(config));
  // Set after Start but before Connect, so the new rate is requested during the connect itself.
  // Both the handset's current rate and the job's link_baud must end at 921600.
  bench.host->baud = 921600;
  EXPECT_EQ(Connect(bench), SUCCESS) << bench.host->Log();
  EXPECT_TRUE(bench.host->Logged("COM5: changing baud rate to 921600\n"));
  EXPECT_EQ(bench.handset->CurrentBaud(), 921600u);
  EXPECT_EQ(bench.job->link_baud, 921600u);
}

struct FaultCase {
  const char* what;
  std::vector<std::string> faults;
  ResultCode code;
  const char* line;
  // The line field is expected in the log whatever the result code, including on the recovering
  // rows.
  const char* cause;  // a failure's reason, the worker's cause
};

TEST(Connect, FaultsEndWithTheirCode) {
  // The first three rows inject faults the link recovers from, so they still end in SUCCESS. The
  // rest end with the code the fault should produce.
  const FaultCase cases[] = {
      {"nack then resync", {"nack:data@2"}, SUCCESS, "sync'ed\n", ""},
      {"boot reply CRC", {"bad-crc:info@1"}, SUCCESS, "sync'ed\n", ""},
      {"flash loader CRC", {"bad-crc:INFO@1"}, SUCCESS, "CRC mismatch: PC 0x", ""},
      {"legacy loader", {"legacy-loader"}, ERR_LEGACY_LOADER,
       "Legacy flash loader detected. (4.26 < 4.27) Unable to continue.\n", ""},
      {"unknown chip", {"unknown-chip"}, ERR_FLASHTYPE, "Unknown Flash Chip: 0xff/0xdead, 0x00/0x0000\n", ""},
      {"wrong UART letter", {"wrong-uart"}, ERR_PROTOCOL, "Switching over to flash loader\n",
       "the flash loader named UART 'C' (expected A or B)"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    StationBench bench;
    ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
    sim::HandsetConfig config;
    config.pacing = false;
    for (const std::string& f : c.faults) config.faults.push_back(Fault(f));
    ASSERT_TRUE(bench.Start(config));
    EXPECT_EQ(Connect(bench), c.code) << bench.host->Log();
    EXPECT_TRUE(bench.host->Logged(c.line)) << bench.host->Log();
    // Cause is checked only for failing rows that name one. Rows with an empty cause skip the
    // check entirely.
    if (c.code != SUCCESS && *c.cause != '\0') {
      EXPECT_EQ(bench.host->Cause(), c.cause);
    }
  }
}

// The handset reports where each chip starts; the chip types file says how
// large it is. A chip that would run past 4 GB is refused at identification.
TEST(Connect, ChipEndingBeyondTheAddressSpaceIsRefused) {
  const struct {
    const char* chip;  // the simulated chip is small; the types file says 16 MB
    ResultCode code;
  } cases[] = {
      {"amd:0x0001:0x227e@0xFF800000/64*4", ERR_FLASHTYPE},
      {"amd:0x0001:0x227e@0xFF000000/64*4", SUCCESS},
  };
  // The 16 MB size comes from the types file, not from the simulated chip. 0xFF800000 + 0x1000000
  // = 0x100800000 runs past 4 GB and is refused. 0xFF000000 + 0x1000000 = 0x100000000 ends exactly
  // at 4 GB and is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    StationBench bench;
    ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
    sim::HandsetConfig config;
    config.pacing = false;
    sim::ChipRequest chip;
    std::string error;
    ASSERT_TRUE(sim::ParseChipRequest(c.chip, &chip, &error)) << error;
    config.chips.push_back(chip);
    ASSERT_TRUE(bench.Start(config));
    EXPECT_EQ(Connect(bench), c.code) << bench.host->Log();
    // The refusal line must appear exactly when the row fails, so the accepted row also proves
    // that no such line is logged.
    EXPECT_EQ(bench.host->Logged("Flash chip 0x01/0x227e of 16 MB (16777216 Bytes) at 0xff800000 ends beyond 4 GB\n"),
              c.code != SUCCESS)
        << bench.host->Log();
  }
}

TEST(Connect, AstrayBytesInFamilyOneCostARetry) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Marl_M1", 1));
  sim::HandsetConfig config;
  config.family = 1;
  config.pacing = false;
  config.faults.push_back(Fault("astray:INFO@1"));
  ASSERT_TRUE(bench.Start(config));
  EXPECT_EQ(Connect(bench), SUCCESS) << bench.host->Log();
  // Connect still succeeds after the stray bytes. The WaitFor4CCs failure line shows that a retry
  // absorbed them.
  EXPECT_TRUE(bench.host->Logged("WaitFor4CCs failed(FL_RSP_ASTRAY)\n"));
}

TEST(Connect, StopRequestDuringThePingPhase) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
  sim::HandsetConfig config;
  config.pacing = false;
  config.faults.push_back(Fault("silent"));
  ASSERT_TRUE(bench.Start(config));
  // Stopped once the station pings: the handset never answers, so the
  // ping phase would run to its own time-out.
  std::thread stopper([&] {
    // Per the comment above, the first '?' in the port traffic marks the station's ping. The abort
    // is raised only after that, so it lands inside the ping phase.
    test::WaitUntil([&] { return bench.host->PortOnly().find('?') != std::string::npos; });
    bench.host->abort = true;
  });
  // The clock starts before TalkToBootloader. The 5-second bound shows that the abort ended the
  // ping phase instead of its time-out, and that no ping acknowledgement was ever logged.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TalkToBootloader(*bench.job), ERR_ABORT);
  // Joined before the remaining checks, so the stopper thread, which captures bench by reference,
  // never outlives it.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(bench.host->Logged("Got MOBILE_PING_ACK"));
}

// A job stopped once the boot ROM had started the setup loader leaves the
// handset running it: the next job's ping reaches the setup loader, whose
// answer no boot ROM gives. The failure says so and what to do.
TEST(Connect, ALoaderLeftRunningByAStoppedJobAsksForAPowerCycle) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_M1", 0));
  sim::HandsetConfig config;
  config.pacing = false;
  ASSERT_TRUE(bench.Start(config));
  // Running only the passive boot-loader step leaves the handset in the setup loader, as a job
  // stopped at that point would.
  ASSERT_EQ(TalkToPassiveBootLoader(*bench.job), SUCCESS) << bench.host->Log();

  // A second job on the same host and settings, without restarting the handset, so its ping
  // reaches the setup loader still running.
  LoaderJob next(*bench.host, *bench.settings);
  EXPECT_EQ(TalkToBootloader(next), ERR_UNKOWN_HW) << bench.host->Log();
  EXPECT_NE(bench.host->Cause().find("type 1, V1.3"), std::string::npos) << bench.host->Cause();
  EXPECT_NE(bench.host->Cause().find("power-cycle it and start again"), std::string::npos);
}

TEST(Connect, ActiveBootLoaderSendsNothing) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Tessel_Active", 0));
  sim::HandsetConfig config;
  config.pacing = false;
  ASSERT_TRUE(bench.Start(config));
  EXPECT_EQ(TalkToBootloader(*bench.job), ERR_UNKNOWN);
  // An empty handset command log shows that the station sent nothing before returning ERR_UNKNOWN.
  EXPECT_TRUE(bench.handset->CommandLog().empty());
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// A platform of another family than the handset's: the INFO reply has the
// other family's length, and the log must say so right after the mismatch.
TEST(Connect, PlatformOfAnotherFamilyIsNamedAsTheCauseOfTheInfoMismatch) {
  StationBench bench;
  ASSERT_TRUE(bench.Configure("Marl_M1", 1));
  sim::HandsetConfig config;
  // The handset is family 0 while the platform is family 1, so the INFO reply is 84 bytes against
  // the 116 the platform expects.
  config.family = 0;
  config.pacing = false;
  ASSERT_TRUE(bench.Start(config));
  EXPECT_EQ(Connect(bench), ERR_PROTOCOL) << bench.host->Log();
  const std::string log = bench.host->Log();
  const std::size_t mismatch = log.find("Msg size mismatch: 116 != 84\n");
  ASSERT_NE(mismatch, std::string::npos) << log;
  // next is the offset just past the mismatch line. The literal compared is exactly 35 characters
  // long, so the following line must begin with it.
  const std::size_t next = log.find('\n', mismatch) + 1;
  EXPECT_EQ(log.compare(next, 35, "The handset's INFO reply (84 bytes)"), 0) << log;
  // The search starts at next, so the family text must come after the mismatch line, not before
  // it.
  EXPECT_NE(log.find("does not match the platform's family 1 (116 bytes)", next), std::string::npos) << log;
}

}  // namespace
}  // namespace torvane
