// torvane-cli run as a user runs it: exit codes, text and JSON output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "image/sample_image.h"
#include "loader/loader_crc.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Output = test::CliOutput;

// Every command in this file runs with the test data directory as its program directory.
// TORVANE_TEST_DATA_DIR is joined to the neighbouring string literals at compile time, so it must
// expand to a quoted string.
Output RunCli(const std::string& args) {
  return test::RunCli("--program-dir " TORVANE_TEST_DATA_DIR " " + args);
}

class CliImageTest : public ::testing::Test {
 protected:
  // Each test gets a fresh sample image of 300000 bytes whose S-records are written to fw.s3 in a
  // temporary directory. file_ holds that path, and image_ keeps the regions and flat bytes for
  // the expected values.
  void SetUp() override {
    SampleImageOptions options;
    options.total_bytes = 300000;
    image_ = MakeSampleImage(options);
    file_ = dir_.Write("fw.s3", image_.srecords);
  }
  test::TempDir dir_;
  SampleImage image_;
  std::string file_;
};

TEST_F(CliImageTest, ListsPlatforms) {
  const Output out = RunCli("platforms");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_NE(out.text.find("Tessel_M1\n"), std::string::npos) << out.text;
  const Output json = RunCli("platforms --json");
  // The JSON form lists platforms as an array, and Tessel_Passive is expected first.
  EXPECT_EQ(nlohmann::json::parse(json.text)["platforms"][0], "Tessel_Passive");
}

TEST_F(CliImageTest, JsonRegionsCarryTheLoaderCrc) {
  const Output out = RunCli("image " + file_ + " --platform Tessel_M1 --json");
  ASSERT_EQ(out.exit_code, 0) << out.text;
  const auto json = nlohmann::json::parse(out.text);
  EXPECT_EQ(json["result"]["name"], "SUCCESS");
  ASSERT_EQ(json["regions"].size(), image_.regions.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < image_.regions.size(); ++i) {
    const MemRegion& r = image_.regions[i];
    const auto& j = json["regions"][i];
    EXPECT_EQ(j["start"], r.start);
    EXPECT_EQ(j["end"], r.end);
    // The CRC covers the flat image from start to end inclusive. For example, a region
    // 0x10000..0x100FF is checked over 0x100 bytes starting at image_.flat[0x10000].
    EXPECT_EQ(j["crc"], LoaderCrc32(image_.flat.data() + r.start, r.end - r.start + 1));
    total += r.end - r.start + 1;
  }
  EXPECT_EQ(json["total_bytes"], total);
  EXPECT_EQ(json["windows"][0]["end"], 0xFFFFFF);
}

// Each case pairs arguments with an exit code and a text fragment. The exit code equals the result
// code shown as "Result: NAME (code)": 18 when the image falls outside a 0x10000 window or inside
// a reserved span, 30 for an unknown platform, 16 for a missing file and 31 for usage errors.
TEST_F(CliImageTest, ExitCodesAreResultCodes) {
  struct Case {
    std::string args;
    int code;
    const char* text;
  } cases[] = {
      {"image " + file_ + " --window 0:0x100000", 0, "Result: SUCCESS (0)"},
      {"image " + file_ + " --window 0:0x10000", 18, "Result: ERR_BAD_SREC_ADDR (18)"},
      {"image " + file_ + " --platform Tessel_M1 --reserved 0x10000:0x10010", 18, "ERR_BAD_SREC_ADDR"},
      {"image " + file_ + " --platform Tessel_M1 --reserved 0x10000:0x10010 --no-range-check", 0, "Total:"},
      {"image " + file_ + " --platform Nowhere", 30, "FLASH ERROR BAD PLATFORM"},
      {"image " + dir_.dir() + "missing.s3 --platform Tessel_M1", 16, "ERR_FILEIO (16)"},
      {"image " + file_, 31, "give --platform NAME or at least one --window"},
      {"image " + file_ + " --window 0:0", 31, "bad --window"},
      {"flyaway", 31, "unknown command"},
  };
  for (const Case& c : cases) {
    const Output out = RunCli(c.args);
    EXPECT_EQ(out.exit_code, c.code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.text), std::string::npos) << c.args << "\n" << out.text;
  }
}

TEST_F(CliImageTest, TraceSwitchShowsReaderLines) {
  // Reader lines appear only with --trace.
  EXPECT_EQ(RunCli("image " + file_ + " --platform Tessel_M1").text.find("SRE line"), std::string::npos);
  const Output out = RunCli("image " + file_ + " --platform Tessel_M1 --trace");
  EXPECT_NE(out.text.find("SRE line 1: IGNORING: S0"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("Flash loader base addr: 0x40020000"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace torvane
