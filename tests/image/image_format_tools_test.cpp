// Intel HEX and raw binary files written by other tools from an S-record
// image read into the same bytes (and, for Intel HEX, the same regions) as
// the S-record image itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/binary_image_reader.h"
#include "image/ihex_reader.h"
#include "image/sample_image.h"
#include "image/srecord_reader.h"
#include "loader/download_settings.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// Low memory past the first 64 KB (the tools need extended address records
// there), and a window at 128 MB that the moved image lands in.
constexpr MemRegion kLow{0x00000000, 0x000FFFFF};
constexpr MemRegion kHigh{0x08000000, 0x080FFFFF};
constexpr std::uint32_t kMoved = kHigh.start;

class ImageFormatToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("srec_cat") || !HaveTool("objcopy")) GTEST_SKIP() << "srec_cat or objcopy not installed";
    SampleImageOptions options;
    options.total_bytes = 12000;
    options.span = 0x40000;
    options.seed = 11;
    options.first_block = 0xA000;
    options.gap_unit = 0x800;
    image_ = MakeSampleImage(options);
    ASSERT_GE(image_.regions.size(), 3u);
    ASSERT_GT(image_.regions.back().end, 0x10000u);  // beyond what 16-bit offsets reach
    source_ = dir_.Write("source.s3", image_.srecords);
    moved_ = dir_.dir() + "moved.s3";
    ASSERT_EQ(Shell("srec_cat '" + source_ + "' -offset " + std::to_string(kMoved) + " -o '" + moved_ + "'"), 0);
    reference_ = Buffer();
    ASSERT_EQ(ReadSRecordFile(reference_->reserved.view(), reference_->firmware_image, source_, false), SUCCESS);
    moved_reference_ = Buffer();
    ASSERT_EQ(ReadSRecordFile(moved_reference_->reserved.view(), moved_reference_->firmware_image, moved_, false),
              SUCCESS);
  }

  std::unique_ptr<DownloadSettings> Buffer() const {
    auto settings = std::make_unique<DownloadSettings>();
    settings->ResetToStartup(dir_.dir());
    ImageBuffer& fw = settings->firmware_image;
    fw.window_count = 2;
    fw.windows[0] = {kLow.start, kLow.end, nullptr};
    fw.windows[1] = {kHigh.start, kHigh.end, nullptr};
    EXPECT_TRUE(AllocateImageBuffers(settings->images()));
    return settings;
  }

  static std::vector<MemRegion> Regions(const ImageBuffer& b) {
    return {b.regions.begin(), b.regions.begin() + b.region_count};
  }

  // Every window byte the same (holes 0xFF in both).
  static bool SameWindows(const ImageBuffer& a, const ImageBuffer& b) {
    for (std::uint32_t w = 0; w < a.window_count; ++w) {
      if (!std::equal(a.windows[w].data.get(), a.windows[w].data.get() + a.windows[w].size(), b.windows[w].data.get())) {
        return false;
      }
    }
    return true;
  }

  std::string Run(const std::string& command_with_out, const std::string& out_name) {
    const std::string out = dir_.dir() + out_name;
    std::string command = command_with_out;
    command.replace(command.find("%s"), 2, out);
    EXPECT_EQ(Shell(command), 0) << command;
    return out;
  }

  test::TempDir dir_;
  SampleImage image_;
  std::string source_, moved_;
  std::unique_ptr<DownloadSettings> reference_, moved_reference_;
};

TEST_F(ImageFormatToolsTest, IntelHexFromOtherToolsReadsAsTheSRecords) {
  struct Variant {
    const char* what;
    std::string command;
    bool moved;
  } variants[] = {
      // Extended linear address records (04) and a start address (05).
      {"srec_cat", "srec_cat '" + source_ + "' -o '%s' -intel", false},
      {"srec_cat, 255-byte records", "srec_cat '" + source_ + "' -o '%s' -intel -line-length=521", false},
      // Below 1 MB objcopy writes extended segment address records (02).
      {"objcopy", "objcopy -I srec -O ihex '" + source_ + "' '%s'", false},
      {"objcopy at 128 MB", "objcopy -I srec -O ihex '" + moved_ + "' '%s'", true},
      {"srec_cat at 128 MB", "srec_cat '" + moved_ + "' -o '%s' -intel", true},
  };
  int n = 0;
  for (const Variant& v : variants) {
    const std::string out = Run(v.command, "variant" + std::to_string(n++) + ".hex");
    auto ours = Buffer();
    ASSERT_EQ(ReadIntelHexFile(ours->reserved.view(), ours->firmware_image, out, false), SUCCESS) << v.what;
    const DownloadSettings& reference = v.moved ? *moved_reference_ : *reference_;
    EXPECT_EQ(Regions(ours->firmware_image), Regions(reference.firmware_image)) << v.what;
    EXPECT_TRUE(SameWindows(ours->firmware_image, reference.firmware_image)) << v.what;
  }
  // The tools' regions are the generator's, moved or not.
  std::vector<MemRegion> moved_regions;
  for (const MemRegion& r : image_.regions) moved_regions.push_back({r.start + kMoved, r.end + kMoved});
  EXPECT_EQ(Regions(reference_->firmware_image), image_.regions);
  EXPECT_EQ(Regions(moved_reference_->firmware_image), moved_regions);
}

// A binary holds no addresses: read at the address its first byte had, it
// gives the S-records' bytes as one region from the first byte to the last,
// the gaps as the tools filled them (0xFF, like unwritten flash).
TEST_F(ImageFormatToolsTest, BinaryFromOtherToolsReadsAsTheSRecords) {
  const std::uint32_t first = image_.regions.front().start;
  const std::uint32_t last = image_.regions.back().end;
  struct Variant {
    const char* what;
    std::string command;
    std::uint32_t base;
    bool moved;
  } variants[] = {
      // objcopy starts at the lowest address.
      {"objcopy", "objcopy -I srec -O binary --gap-fill 0xFF '" + source_ + "' '%s'", first, false},
      {"objcopy at 128 MB", "objcopy -I srec -O binary --gap-fill 0xFF '" + moved_ + "' '%s'", first + kMoved, true},
      // srec_cat starts at address 0 unless told otherwise.
      {"srec_cat", "srec_cat '" + source_ + "' -fill 0xFF 0 " + std::to_string(last + 1) + " -o '%s' -binary", 0,
       false},
      {"srec_cat from the first byte",
       "srec_cat '" + moved_ + "' -fill 0xFF " + std::to_string(first + kMoved) + " " +
           std::to_string(last + kMoved + 1) + " -offset - " + std::to_string(first + kMoved) + " -o '%s' -binary",
       first + kMoved, true},
  };
  int n = 0;
  for (const Variant& v : variants) {
    const std::string out = Run(v.command, "variant" + std::to_string(n++) + ".bin");
    auto ours = Buffer();
    ASSERT_EQ(ReadBinaryImageFile(ours->reserved.view(), ours->firmware_image, out, v.base, false), SUCCESS)
        << v.what;
    const std::uint32_t shift = v.moved ? kMoved : 0;
    EXPECT_EQ(Regions(ours->firmware_image), (std::vector<MemRegion>{{v.base, last + shift}})) << v.what;
    EXPECT_TRUE(SameWindows(ours->firmware_image, (v.moved ? moved_reference_ : reference_)->firmware_image))
        << v.what;
  }
}

}  // namespace
}  // namespace torvane
