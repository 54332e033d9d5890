// What the three image readers (S-records, Intel HEX, raw binary) share,
// once for all of them: the same sample image written in each format reads
// into the same bytes, damaged files end in a result code, and a missing
// file is a file error. What only one format has is tested in its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/binary_image_reader.h"
#include "image/ihex_reader.h"
#include "image/sample_image.h"
#include "image/srecord_reader.h"
#include "loader/download_settings.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// Each format: how the sample image is written, how it reads back, and the
// characters a damaged file is made of.
struct SRecordFormat {
  static constexpr const char* kFileName = "image.s3";
  static constexpr const char* kKind = "S-record";
  static constexpr const char* kTestName = "SRecord";
  static constexpr bool kRangeChecked = true;
  static constexpr unsigned kSeed = 1234;
  static constexpr char kAlphabet[] = "S0123456789ABCDEFabcdefS\r\n xyz\0";
  static std::string Text(const SampleImage& image) { return image.srecords; }
  static ResultCode Read(const DownloadSettings& s, ImageBuffer& fw, const std::string& path, const SampleImage&,
                         bool range_check) {
    return ReadSRecordFile(s.reserved.view(), fw, path, range_check);
  }
  // The records' regions, as the generator made them.
  static std::vector<MemRegion> Regions(const SampleImage& image) { return image.regions; }
};

struct IntelHexFormat {
  static constexpr const char* kFileName = "image.hex";
  static constexpr const char* kKind = "Intel HEX";
  static constexpr const char* kTestName = "IntelHex";
  static constexpr bool kRangeChecked = true;
  static constexpr unsigned kSeed = 4321;
  static constexpr char kAlphabet[] = ":0123456789ABCDEFabcdef:\r\n xyz\0";
  static std::string Text(const SampleImage& image) { return test::IntelHexText(image.regions, image.flat); }
  static ResultCode Read(const DownloadSettings& s, ImageBuffer& fw, const std::string& path, const SampleImage&,
                         bool range_check) {
    return ReadIntelHexFile(s.reserved.view(), fw, path, range_check);
  }
  static std::vector<MemRegion> Regions(const SampleImage& image) { return image.regions; }
};

// A binary holds no addresses: the bytes from the image's first to its
// last, the gaps 0xFF, read at the first one's address as one region.
struct BinaryFormat {
  static constexpr const char* kFileName = "image.bin";
  static constexpr const char* kKind = "binary";
  static constexpr const char* kTestName = "Binary";
  // Its one region covers the image's gaps, the reserved regions among them.
  static constexpr bool kRangeChecked = false;
  static constexpr unsigned kSeed = 2143;
  static constexpr char kAlphabet[] = "\xFF\x00\x01\x7F\x80S:\r\n";
  static std::string Text(const SampleImage& image) {
    const MemRegion all = Regions(image).front();
    return std::string(image.flat.begin() + all.start, image.flat.begin() + all.end + 1);
  }
  static ResultCode Read(const DownloadSettings& s, ImageBuffer& fw, const std::string& path,
                         const SampleImage& image, bool range_check) {
    return ReadBinaryImageFile(s.reserved.view(), fw, path, image.regions.front().start, range_check);
  }
  static std::vector<MemRegion> Regions(const SampleImage& image) {
    return {{image.regions.front().start, image.regions.back().end}};
  }
};

template <typename Format>
class ImageReaderContractTest : public ::testing::Test {
 protected:
  // A firmware buffer of `windows` in a fresh program directory.
  std::unique_ptr<DownloadSettings> Buffer(const std::vector<MemRegion>& windows) {
    auto settings = std::make_unique<DownloadSettings>();
    settings->ResetToStartup(dir_.dir());
    ImageBuffer& fw = settings->firmware_image;
    fw.window_count = static_cast<std::uint32_t>(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) fw.windows[i] = {windows[i].start, windows[i].end, nullptr};
    EXPECT_TRUE(AllocateImageBuffers(settings->images()));
    return settings;
  }

  static std::vector<MemRegion> Regions(const ImageBuffer& fw) {
    return {fw.regions.begin(), fw.regions.begin() + fw.region_count};
  }

  test::TempDir dir_;
};

using Formats = ::testing::Types<SRecordFormat, IntelHexFormat, BinaryFormat>;
struct FormatName {
  template <typename Format>
  static std::string GetName(int) {
    return Format::kTestName;
  }
};
TYPED_TEST_SUITE(ImageReaderContractTest, Formats, FormatName);

// An image of many read pieces over several megabytes reads into the
// generator's regions and every one of its bytes.
TYPED_TEST(ImageReaderContractTest, SampleImageMatchesTheGenerator) {
  SampleImageOptions options;
  options.total_bytes = 3u << 20;
  options.span = 8u << 20;
  options.record_bytes = 40;
  const SampleImage image = MakeSampleImage(options);
  const std::string path = this->dir_.Write(TypeParam::kFileName, TypeParam::Text(image));

  auto settings = this->Buffer({{0, options.span - 1}});
  ImageBuffer& fw = settings->firmware_image;
  test::RecordingTraceSink trace;
  ASSERT_EQ(TypeParam::Read(*settings, fw, path, image, TypeParam::kRangeChecked), SUCCESS) << trace.Joined();
  const std::vector<MemRegion> regions = TypeParam::Regions(image);
  EXPECT_EQ(this->Regions(fw), regions);
  EXPECT_TRUE(std::equal(image.flat.begin(), image.flat.end(), fw.windows[0].data.get()));
  const std::string count = regions.size() == 1 ? "There is 1 memory region"
                                                 : "There are " + std::to_string(regions.size()) + " memory regions";
  EXPECT_TRUE(trace.Contains(count + " in the " + TypeParam::kKind + " file:\n")) << trace.Joined();
}

// Damaged files of every kind end in a result code, never a crash or a write
// outside the windows (the sanitizer build runs this too).
TYPED_TEST(ImageReaderContractTest, MutatedFilesEndInAResultCode) {
  SampleImageOptions options;
  options.total_bytes = 2048;
  options.span = 1u << 20;
  options.first_block = 0xA000;
  options.gap_unit = 0x40;
  const SampleImage image = MakeSampleImage(options);
  const std::string original = TypeParam::Text(image);

  // The second window is smaller than the data: some records run past it.
  auto settings = this->Buffer({{0x0000, 0x0FFF}, {0xA000, 0xA7FF}});
  ImageBuffer& fw = settings->firmware_image;

  std::mt19937 rng(TypeParam::kSeed);
  const std::string_view alphabet(TypeParam::kAlphabet, sizeof TypeParam::kAlphabet - 1);
  const std::vector<ResultCode> allowed = {SUCCESS, ERR_BAD_SREC_FILE, ERR_BAD_SREC_ADDR, ERR_BAD_SREC_CHECKSUM,
                                           ERR_TOO_MANY_RANGES};
  for (int round = 0; round < 400; ++round) {
    std::string text = original;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2: text.erase(at, 1 + rng() % 40); break;
        default: text.resize(at); break;
      }
    }
    const std::string path = this->dir_.Write(std::string("mutated-") + TypeParam::kFileName, text);
    const ResultCode rc = TypeParam::Read(*settings, fw, path, image, true);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), rc), allowed.end()) << "round " << round << ": " << rc;
    ASSERT_LE(fw.region_count, kMaxImageRegions);
  }
}

TYPED_TEST(ImageReaderContractTest, MissingFileIsAFileError) {
  SampleImageOptions options;
  options.total_bytes = 256;
  options.span = 1u << 20;
  const SampleImage image = MakeSampleImage(options);
  auto settings = this->Buffer({{0, options.span - 1}});
  EXPECT_EQ(TypeParam::Read(*settings, settings->firmware_image,
                            this->dir_.dir() + "absent-" + TypeParam::kFileName, image, true),
            ERR_FILEIO);
}

}  // namespace
}  // namespace torvane
