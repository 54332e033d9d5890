// Files written by other S-record tools read into the same regions and bytes
// as those tools' own binary output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/sample_image.h"
#include "image/srecord_reader.h"
#include "loader/download_settings.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// Runs the shell's "command -v", which exits with 0 when the tool is on the path.
bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A missing file yields an empty vector, which then fails the
  // comparisons.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard error is dropped, and the exit status from std::system is returned, 0 on success.
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

class SRecordToolsTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kSpan = 0x10000;  // S1 records reach 64 KB

  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so a machine without the tools reports a skip
    // instead of a failure.
    if (!HaveTool("srec_cat") || !HaveTool("objcopy")) GTEST_SKIP() << "srec_cat or objcopy not installed";
    SampleImageOptions options;
    options.total_bytes = 12000;
    options.span = kSpan;
    options.seed = 7;
    options.first_block = 0xA000;
    options.gap_unit = 0x80;
    // The options fix the sample's size, span, seed and layout, and the sample is written out as
    // the source file.
    image_ = MakeSampleImage(options);
    source_ = dir_.Write("source.s3", image_.srecords);
    settings_ = std::make_unique<DownloadSettings>();
    settings_->ResetToStartup(dir_.dir());
    ImageBuffer& fw = settings_->firmware_image;
    // The single window spans 0-0xFFFFF, wider than kSpan. Every record of the cropped files lands
    // in window 0, whose buffer starts at address 0.
    fw.window_count = 1;
    fw.windows[0].start = 0;
    fw.windows[0].end = 0xFFFFF;
    ASSERT_TRUE(AllocateImageBuffers(settings_->images()));
  }

  // Reads `file` ourselves and compares every byte of [0, kSpan) with
  // srec_cat's and objcopy's binary output of `reference` (holes 0xFF): the
  // same file, unless the tools cannot read it.
  void ExpectSameAsTools(const std::string& file, const char* what, std::string reference = {}) {
    if (reference.empty()) reference = file;
    ASSERT_EQ(ReadSRecordFile(settings_->reserved.view(), settings_->firmware_image, file, false, allow_missing_end_),
              SUCCESS)
        << what;
    const ImageBuffer& fw = settings_->firmware_image;
    // The buffer's index equals the address, so the first kSpan bytes are [0, kSpan).
    const std::vector<std::uint8_t> ours(fw.windows[0].data.get(), fw.windows[0].data.get() + kSpan);

    const std::string srec_bin = dir_.dir() + "srec_cat.bin";
    // srec_cat fills the holes of [0, kSpan) with 0xFF, which gives exactly kSpan bytes to
    // compare.
    ASSERT_EQ(Shell("srec_cat '" + reference + "' -fill 0xFF 0 " + std::to_string(kSpan) + " -o '" + srec_bin + "' -binary"), 0);
    EXPECT_TRUE(ReadBinary(srec_bin) == ours) << what << ": differs from srec_cat";

    const std::string objcopy_bin = dir_.dir() + "objcopy.bin";
    ASSERT_EQ(Shell("objcopy -I srec -O binary --gap-fill 0xFF '" + reference + "' '" + objcopy_bin + "'"), 0);
    std::vector<std::uint8_t> theirs = ReadBinary(objcopy_bin);
    theirs.resize(kSpan, 0xFF);  // objcopy stops at the last byte written
    EXPECT_TRUE(theirs == ours) << what << ": differs from objcopy";

    std::vector<MemRegion> regions(fw.regions.begin(), fw.regions.begin() + fw.region_count);
    std::vector<MemRegion> expected;
    for (const MemRegion& r : image_.regions) {
      // The expected regions are the sample's regions cut at kSpan, matching the "-crop 0 kSpan"
      // applied to the source.
      if (r.start < kSpan) expected.push_back({r.start, std::min<std::uint32_t>(r.end, kSpan - 1)});
    }
    EXPECT_EQ(regions, expected) << what;
  }

  test::TempDir dir_;
  SampleImage image_;
  std::string source_;
  bool allow_missing_end_ = false;
  std::unique_ptr<DownloadSettings> settings_;
};

TEST_F(SRecordToolsTest, RecordTypesAndLayoutsFromOtherTools) {
  const std::string limited = dir_.dir() + "limited.s3";
  // Cropping to [0, kSpan) lets the S1 variants, with their 16-bit addresses, hold every byte.
  ASSERT_EQ(Shell("srec_cat '" + source_ + "' -crop 0 " + std::to_string(kSpan) + " -o '" + limited + "'"), 0);

  struct Variant {
    const char* what;
    std::string command;
  } variants[] = {
      {"srec_cat S1", "srec_cat '" + limited + "' -o '%s' -address-length=2"},
      {"srec_cat S2", "srec_cat '" + limited + "' -o '%s' -address-length=3"},
      {"srec_cat S3 short lines", "srec_cat '" + limited + "' -o '%s' -address-length=4 -line-length=46"},
      {"objcopy S3", "objcopy -I srec -O srec --srec-forceS3 '" + limited + "' '%s'"},
      {"objcopy S1 short records", "objcopy -I srec -O srec --srec-len=8 '" + limited + "' '%s'"},
  };
  int n = 0;
  for (const Variant& v : variants) {
    const std::string out = dir_.dir() + "variant" + std::to_string(n++) + ".srec";
    std::string command = v.command;
    // Only the first "%s" is replaced with the output path. Each variant has exactly one.
    command.replace(command.find("%s"), 2, out);
    ASSERT_EQ(Shell(command), 0) << command;
    ExpectSameAsTools(out, v.what);
  }
}

TEST_F(SRecordToolsTest, LineEndsAndRecordOrder) {
  const std::string limited = dir_.dir() + "limited.s3";
  // Writes S3 data records only: the header, the data count and the start address are disabled.
  ASSERT_EQ(Shell("srec_cat '" + source_ + "' -crop 0 " + std::to_string(kSpan) + " -o '" + limited +
                "' -address-length=4 -disable=header -disable=data-count -disable=exec-start-address"), 0);
  std::ifstream in(limited);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // A trailing CR is stripped so the lines can be joined again with any line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  // Enough records and regions that a shuffle mixes records from different regions.
  ASSERT_GT(lines.size(), 100u);
  ASSERT_GE(image_.regions.size(), 4u);
  // Without an execution start address srec_cat writes no end record.
  EXPECT_EQ(lines.back().substr(0, 2), "S3");
  allow_missing_end_ = true;

  auto join = [&](const std::vector<std::string>& recs, const char* sep) {
    std::string text;
    for (const std::string& r : recs) text += r + sep;
    return text;
  };
  ExpectSameAsTools(dir_.Write("crlf.s3", join(lines, "\r\n")), "CR LF");
  const std::string lf = dir_.Write("lf.s3", join(lines, "\n"));
  ExpectSameAsTools(lf, "LF");
  // The other tools need line ends: compare with their reading of the LF file.
  ExpectSameAsTools(dir_.Write("none.s3", join(lines, "")), "no line ends", lf);
  std::vector<std::string> shuffled = lines;
  // The fixed seed gives the same order on every run. The shuffled file is also the file the tools
  // read.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
  ExpectSameAsTools(dir_.Write("shuffled.s3", join(shuffled, "\n")), "records out of order");
}

}  // namespace
}  // namespace torvane
