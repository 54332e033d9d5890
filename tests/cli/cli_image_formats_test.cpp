// Firmware as Intel HEX and as raw binary, flashed and listed by torvane-cli.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/loader_crc.h"
#include "sim/sim_handset.h"
#include "tests/cli/cli_flash_fixture.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/intel_hex_text.h"

namespace torvane {
namespace {

using test::CliFlashTest;
using Output = test::CliOutput;

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The same image as the S-records, once as Intel HEX and once as the raw
// bytes of its blocks after the boot block; files that cannot be what they
// say are refused before any handset is contacted.
TEST_F(CliFlashTest, IntelHexAndBinaryImagesFlashTheirBytes) {
  StartHandsets({sim::HandsetConfig{}, sim::HandsetConfig{}});
  const std::string hex = dir_.Write("fw.hex", test::IntelHexText(image_.regions, image_.flat));
  ASSERT_GE(image_.regions.size(), 2u);
  const MemRegion span{image_.regions[1].start, image_.regions.back().end};
  const std::string bytes(image_.flat.begin() + span.start, image_.flat.begin() + span.end + 1);
  const std::string bin = dir_.Write("fw.bin", bytes);
  const std::string flash = "flash --program-dir " + dir_.dir() + " --platform Tessel_M1 --no-log --plain";

  std::string spoiled = test::IntelHexText(image_.regions, image_.flat);
  char& checksum_digit = spoiled[spoiled.find('\r') - 1];  // of the first record
  checksum_digit = checksum_digit == '0' ? '1' : '0';
  const std::string bad_hex = dir_.Write("bad.hex", spoiled);
  const struct {
    std::string args;
    int code;
    std::string text;
  } refusals[] = {
      {"--image " + bin + " --ports COM5", 31, "a binary image needs a base address"},
      {"--image " + hex + " --base 0 --ports COM5", 31, "an Intel HEX image takes no base address"},
      {"--image " + bin + " --base 0x1G --ports COM5", 31, "bad --base '0x1G'"},
      {"--image " + bad_hex + " --ports COM5", 23, "HEX line 1: Checksum mismatch in Intel HEX file"},
      // The binary's bytes at 0: its start lands on the reserved regions.
      {"--image " + bin + " --base 0 --ports COM5", 18, "Attempt to write to reserved region"},
  };
  for (const auto& r : refusals) {
    const Output out = test::RunCli(flash + " " + r.args);
    EXPECT_EQ(out.exit_code, r.code) << r.args << "\n" << out.text;
    EXPECT_NE(out.text.find(r.text), std::string::npos) << r.args << "\n" << out.text;
  }
  EXPECT_TRUE(handsets_[0]->CommandLog().empty());

  const Output from_hex = test::RunCli(flash + " --image " + hex + " --ports COM5");
  EXPECT_EQ(from_hex.exit_code, 0) << from_hex.text;
  EXPECT_TRUE(FlashMatches(*handsets_[0]));

  const Output from_bin = test::RunCli(flash + " --image " + bin + " --base " + Hex32(span.start) + " --ports COM6");
  EXPECT_EQ(from_bin.exit_code, 0) << from_bin.text;
  const std::vector<std::uint8_t> flashed = handsets_[1]->ReadFlash(span.start, span.end - span.start + 1);
  EXPECT_TRUE(flashed == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // The same bytes by a decimal base and another name.
  const std::string img = dir_.Write("fw.img", bytes);
  EXPECT_EQ(test::RunCli(flash + " --image " + img + " --base " + std::to_string(span.start) + " --ports COM6 --verify")
                .exit_code,
            0);
}

// A base address on a file of S-records or Intel HEX would send its text
// as the image: refused by what the file holds, whatever its name, unless the
// operator insists on the raw bytes. --format must agree with the name, which
// is what the readers go by.
TEST_F(CliFlashTest, BaseOnATextImageIsRefusedUnlessBinaryIsInsisted) {
  StartHandsets({sim::HandsetConfig{}});
  ASSERT_GE(image_.regions.size(), 2u);
  const std::uint32_t base = image_.regions[1].start;
  const std::string srec_text = "S1050100AABB94\r\nS9030000FC\r\n";
  const std::string srec = dir_.Write("small.s3", srec_text);
  const std::string hex_in_txt = dir_.Write("fw.txt", test::IntelHexText(image_.regions, image_.flat));
  const std::string bytes(image_.flat.begin() + base, image_.flat.begin() + base + 0x100);
  const std::string bin = dir_.Write("fw.img", bytes);
  const std::string flash = "flash --program-dir " + dir_.dir() + " --platform Tessel_M1 --no-log --plain --ports COM5";
  const std::string image = "image --program-dir " + dir_.dir() + " --platform Tessel_M1";
  const std::string at = " --base " + Hex32(base);
  const struct {
    std::string args;
    int code;
    std::string text;
  } cases[] = {
      {flash + " --image " + srec + at, 31,
       srec + ": an S-record file, not a raw binary: its records carry their own addresses, so a base address does "
              "not apply (leave out --base, or give --format binary to take the file's text as raw bytes)"},
      {flash + " --image " + hex_in_txt + at, 31, hex_in_txt + ": an Intel HEX file, not a raw binary"},
      {image + " " + srec + at, 31, srec + ": an S-record file, not a raw binary"},
      {flash + " --image " + srec + " --format binary", 31, "a binary image needs a base address"},
      {flash + " --image " + srec + " --format srecord" + at, 31, "an S-record image takes no base address"},
      {flash + " --image " + srec + " --format intelhex", 31,
       srec + ": --format intelhex, but the file is read as S-record by its name: an Intel HEX file needs the name "
              ".hex or .ihex"},
      {flash + " --image " + srec + " --format hex", 31, "--format: hex not in {srecord,intelhex,binary}"},
      {flash + " --image " + bin + at, 0, "COM5     DOWNLOAD OK"},
      {image + " " + srec + " --format binary" + at, 0, "Image: " + srec + " (binary)"},
      {flash + " --image " + srec + " --format binary" + at, 0, "COM5     DOWNLOAD OK"},
  };
  for (const auto& c : cases) {
    const Output out = test::RunCli(c.args);
    EXPECT_EQ(out.exit_code, c.code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.text), std::string::npos) << c.args << "\n" << out.text;
  }
  // The last job wrote the file's text itself from the base on.
  const std::vector<std::uint8_t> flashed = handsets_[0]->ReadFlash(base, srec_text.size());
  EXPECT_TRUE(flashed == std::vector<std::uint8_t>(srec_text.begin(), srec_text.end()));
}

TEST_F(CliFlashTest, ImageCommandNamesTheFormat) {
  const std::string hex = dir_.Write("fw.hex", test::IntelHexText(image_.regions, image_.flat));
  const std::string bin = dir_.Write("fw.bin", std::string(image_.flat.begin() + 0x10000, image_.flat.begin() + 0x10100));
  const std::string image = "image --program-dir " + dir_.dir() + " --platform Tessel_M1 --json ";

  const Output from_hex = test::RunCli(image + hex, false);
  ASSERT_EQ(from_hex.exit_code, 0) << from_hex.text;
  const nlohmann::json h = nlohmann::json::parse(from_hex.text);
  EXPECT_EQ(h["format"], "Intel HEX");
  ASSERT_EQ(h["regions"].size(), image_.regions.size());
  EXPECT_EQ(h["regions"].back()["end"], image_.regions.back().end);

  const Output from_bin = test::RunCli(image + bin + " --base 0x10000", false);
  ASSERT_EQ(from_bin.exit_code, 0) << from_bin.text;
  const nlohmann::json b = nlohmann::json::parse(from_bin.text);
  EXPECT_EQ(b["format"], "binary");
  EXPECT_EQ(b["base"], 0x10000);
  ASSERT_EQ(b["regions"].size(), 1u);
  EXPECT_EQ(b["regions"][0]["start"], 0x10000);
  EXPECT_EQ(b["regions"][0]["end"], 0x100FF);
  EXPECT_EQ(b["regions"][0]["crc"], LoaderCrc32(image_.flat.data() + 0x10000, 0x100));

  EXPECT_EQ(test::RunCli(image + bin).exit_code, 31);
}

}  // namespace
}  // namespace torvane
