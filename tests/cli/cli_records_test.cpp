// Job records written by torvane-cli flash and read back by torvane-cli
// records, against simulated handsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "loader/loader_crc.h"
#include "platform/text.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/sim_fault.h"

namespace torvane {
namespace {

using test::CliFlashTest;
using Output = test::CliOutput;

// Stderr is dropped, so the export's standard output can be parsed as JSON on its own.
Output RunCli(const std::string& args) { return test::RunCli(args, false); }

TEST_F(CliFlashTest, EveryJobLeavesARecordThatListExportAndYieldShow) {
  sim::HandsetConfig good;
  sim::HandsetConfig bad;
  bad.faults.push_back(test::Fault("unknown-chip"));
  StartHandsets({good, bad});
  // The handsets start in order, so the good one answers on COM5 (slot 1) and the one with the
  // unknown-chip fault on COM6 (slot 2).
  const Output flash = RunCli(Common() + " --ports COM5-COM6 --baud 460800 --plain --station-name line-1");
  ASSERT_EQ(flash.exit_code, 4) << flash.text;

  // The records subcommands read the store that the flash run left in the program directory.
  const std::string records = " --program-dir " + dir_.dir();
  const Output json = RunCli("records export --format json" + records);
  ASSERT_EQ(json.exit_code, 0) << json.text;
  const nlohmann::json list = nlohmann::json::parse(json.text);
  ASSERT_EQ(list.size(), 2u) << json.text;
  for (const nlohmann::json& r : list) {
    EXPECT_EQ(r["station"], "line-1");
    EXPECT_EQ(r["platform"], "Tessel_M1");
    EXPECT_EQ(r["baud"], 460800);
    EXPECT_EQ(r["image_path"], dir_.dir() + "fw.s3");
    EXPECT_EQ(r["image_size"], 200000);
    // 36 characters is the hyphenated text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(r["uuid"].get<std::string>().size(), 36u);
    // The handset's boot ROM answered before the chip was looked up.
    EXPECT_NE(r["boot_rom_version"], "") << r.dump();
    EXPECT_NE(r["rom_id"], nullptr) << r.dump();
    EXPECT_NE(r["loader_version"], "") << r.dump();
  }
  // The export's order is not relied on, so each record is picked by its port number.
  const nlohmann::json& passed = list[0]["com_number"] == 5 ? list[0] : list[1];
  const nlohmann::json& failed = list[0]["com_number"] == 5 ? list[1] : list[0];
  EXPECT_EQ(passed["slot"], 1);
  EXPECT_EQ(passed["result_code"], 0);
  EXPECT_EQ(passed["bytes_sent"], 200000);
  EXPECT_NE(passed["flash_chips"], "") << passed.dump();
  EXPECT_EQ(passed["nvm_reset"], "not run");
  EXPECT_EQ(failed["slot"], 2);
  EXPECT_EQ(failed["result_name"], "ERR_FLASHTYPE");
  // The chip lookup is where the faulted handset failed, so no chip name was ever recorded for it.
  EXPECT_EQ(failed["flash_chips"], "") << "no chip was identified";
  // The CRC is the image's, as the loaders compute it.
  std::uint32_t crc = kLoaderCrcInit;
  // Region ends are inclusive, so a region from 0x100 to 0x1FF feeds 0x1FF - 0x100 + 1 = 256 bytes
  // into the running CRC.
  for (const MemRegion& r : image_.regions) crc = LoaderCrc32Update(crc, image_.flat.data() + r.start, r.end - r.start + 1);
  EXPECT_EQ(passed["image_crc"], Format("0x%08x", static_cast<unsigned>(crc)));

  const Output fails = RunCli("records list --result fail" + records);
  EXPECT_EQ(fails.exit_code, 0) << fails.text;
  EXPECT_EQ(fails.text.find("SUCCESS"), std::string::npos) << fails.text;
  EXPECT_NE(fails.text.find("ERR_FLASHTYPE"), std::string::npos) << fails.text;
  // A result no job can have is refused, not answered with an empty list.
  const Output typo = test::RunCli("records list --result ERR_FLASHTPYE" + records, true);
  EXPECT_EQ(typo.exit_code, 31) << typo.text;
  // The refusal lists the valid result names, so the name the typo was meant to be appears
  // followed by ", ".
  EXPECT_NE(typo.text.find("ERR_FLASHTYPE, "), std::string::npos) << typo.text;
  EXPECT_EQ(RunCli("records list --result ERR_FLASHTYPE" + records).exit_code, 0);

  const Output csv = RunCli("records export --station line-1 --slot 1" + records);
  // One header line and one record give two line feeds, because only the passed job has station
  // line-1 and slot 1.
  EXPECT_EQ(std::count(csv.text.begin(), csv.text.end(), '\n'), 2) << csv.text;
  EXPECT_EQ(csv.text.rfind("uuid,station,slot,", 0), 0u) << csv.text;

  const Output yield = RunCli("records yield" + records);
  EXPECT_EQ(yield.exit_code, 0) << yield.text;
  // The row shows two jobs on line-1 for Tessel_M1, one passed and one failed, so the yield is 1/2
  // = 50.0%.
  EXPECT_NE(yield.text.find("line-1       Tessel_M1        2       1       1   50.0%"), std::string::npos) << yield.text;
}

TEST_F(CliFlashTest, RecordsNoneWritesNoRecordsFile) {
  StartHandsets({sim::HandsetConfig{}});
  const Output out = RunCli(Common() + " --ports COM5 --no-log --plain --records none");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  // With records off, neither the store nor its spool file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "torvane-records.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "torvane-records-spool.db"));
}

}  // namespace
}  // namespace torvane
