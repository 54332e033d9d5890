// Raw binary images, and the choice of reader by the file's name and base.
#include "image/firmware_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/binary_image_reader.h"
#include "loader/download_settings.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// Byte i is first + i truncated to 8 bits, so the pattern wraps: Bytes(0x100, 0x10) runs 0x10 up
// to 0xFF and then 0x00 up to 0x0F, which is why the last byte at 0xA0FF is expected as 0x0F.
std::string Bytes(std::size_t n, std::uint8_t first) {
  std::string v(n, '\0');
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>(first + i);
  return v;
}

// Each test gets fresh settings reset to startup in its own temporary directory, so the reserved
// region 0x2000 - 0x3FFF seen in the traces comes from those startup settings and not from the
// windows set here.
class FirmwareFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<DownloadSettings>();
    settings_->ResetToStartup(dir_.dir());
    // Two windows that meet at 0x10000, one apart, and a last one that ends
    // at the top of the address space.
    ImageBuffer& fw = settings_->firmware_image;
    fw.window_count = 4;
    fw.windows[0] = {0x00000000, 0x0000FFFF, nullptr};
    fw.windows[1] = {0x00010000, 0x0001FFFF, nullptr};
    fw.windows[2] = {0x00100000, 0x00100FFF, nullptr};
    fw.windows[3] = {0xFFFFF000, 0xFFFFFFFF, nullptr};
    // The windows must all be set before this allocation; an ASSERT in SetUp ends the test before
    // its body runs when allocation fails.
    ASSERT_TRUE(AllocateImageBuffers(settings_->images()));
  }

  // Every call writes the same file name, so each read replaces the file of the one before;
  // range_check is off by default, so reserved regions are only enforced when a case asks.
  ResultCode ReadBinary(const std::string& bytes, std::uint32_t base, bool range_check = false) {
    return ReadBinaryImageFile(settings_->reserved.view(), settings_->firmware_image,
                               dir_.Write("image.bin", bytes), base, range_check);
  }

  // The region array is fixed in size; only its first region_count entries belong to the image
  // just read.
  std::vector<MemRegion> Regions() const {
    const ImageBuffer& fw = settings_->firmware_image;
    return {fw.regions.begin(), fw.regions.begin() + fw.region_count};
  }

  // Dereferences the host pointer unchecked, so callers pass only addresses inside a window; bytes
  // the latest read did not write are expected to read 0xFF.
  std::uint8_t At(std::uint32_t address) const { return *settings_->firmware_image.HostAddress(address); }

  test::TempDir dir_;
  std::unique_ptr<DownloadSettings> settings_;
  // Holds the trace lines for the whole test; loops that must match only their own case's lines
  // use a local RecordingTraceSink instead.
  test::RecordingTraceSink trace_;
};

// The file's bytes in order from the base: one region, also across two
// windows that meet, and nothing else touched.
TEST_F(FirmwareFileTest, BinaryBytesGoToTheBaseAsOneRegion) {
  ASSERT_EQ(ReadBinary(Bytes(0x100, 0x10), 0xA000), SUCCESS);
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0xA000, 0xA0FF}}));
  EXPECT_EQ(At(0xA000), 0x10);
  EXPECT_EQ(At(0xA0FF), 0x0F);
  EXPECT_EQ(At(0x9FFF), 0xFF);
  EXPECT_EQ(At(0xA100), 0xFF);
  EXPECT_TRUE(trace_.Contains("There is 1 memory region in the binary file:\n"));

  // 0x1000 bytes from 0xF800 end at 0xF800 + 0xFFF = 0x107FF, crossing from window 0 into window 1
  // at 0x10000 and still forming one region; byte 0x7FF reads 0xFF and byte 0x800 reads 0x00 by
  // the wrapping pattern.
  ASSERT_EQ(ReadBinary(Bytes(0x1000, 0), 0xF800), SUCCESS);
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0xF800, 0x107FF}}));
  EXPECT_EQ(At(0xFFFF), 0xFF);    // byte 0x7FF
  EXPECT_EQ(At(0x10000), 0x00);   // byte 0x800
  EXPECT_EQ(At(0x107FF), 0xFF);   // byte 0xFFF
  EXPECT_EQ(At(0xA000), 0xFF);    // the previous read is gone

  // 0xFFFFF000 + 0xFFF is exactly 0xFFFFFFFF, so the file fills the last window to the top of the
  // address space; its last byte is (7 + 0xFFF) truncated to 8 bits.
  ASSERT_EQ(ReadBinary(Bytes(0x1000, 7), 0xFFFFF000), SUCCESS);
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0xFFFFF000, 0xFFFFFFFF}}));
  EXPECT_EQ(At(0xFFFFFFFF), static_cast<std::uint8_t>(7 + 0xFFF));
}

// For 0x1FF80 with 0x100 bytes the first 128 bytes fit, so offset 128 is address 0x20000, the
// first past window 1; from 0xFFFFFFF0, offset 16 is where 32 bytes pass 4 GB; 0x1FF8 - 0x2007
// overlaps the reserved 0x2000 - 0x3FFF only when range_check is on.
TEST_F(FirmwareFileTest, BinaryChecks) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t base;
    bool range_check;
    ResultCode code;
    std::string trace;
  } cases[] = {
      {"base in no window", 16, 0x20000, false, ERR_BAD_SREC_ADDR, "BIN offset 0: Address outside buffers ! 0x00020000\n"},
      {"running out of the windows", 0x100, 0x1FF80, false, ERR_BAD_SREC_ADDR,
       "BIN offset 128: Address outside buffers ! 0x00020000\n"},
      {"past 4 GB", 0x20, 0xFFFFFFF0, false, ERR_BAD_SREC_ADDR,
       "BIN offset 16: Data beyond the end of the address space ! 32 Bytes at 0xfffffff0\n"},
      {"on a reserved region", 0x10, 0x1FF8, true, ERR_BAD_SREC_ADDR,
       "Attempt to write to reserved region 0x2000 - 0x3fff (0x1ff8 - 0x2007)\n"},
      {"reserved region unchecked", 0x10, 0x1FF8, false, SUCCESS, "There is 1 memory region in the binary file:\n"},
      {"empty", 0, 0x1000, true, SUCCESS, "There are 0 memory regions in the binary file:\n"},
  };
  // A fresh sink per case keeps one case's trace lines from satisfying the next case's check.
  for (const auto& c : cases) {
    test::RecordingTraceSink trace;
    EXPECT_EQ(ReadBinary(Bytes(c.size, 1), c.base, c.range_check), c.code) << c.what;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
  // Nothing of a refused file reaches the windows: it is placed before it is read.
  EXPECT_EQ(ReadBinary(Bytes(0x100, 1), 0x1FF80), ERR_BAD_SREC_ADDR);
  // The first 128 bytes would have fit at 0x1FF80, yet it still reads 0xFF: the whole file is
  // refused before any byte is stored.
  EXPECT_EQ(At(0x1FF80), 0xFF);
}

// A sparse file of 4 GB at 0 is refused by its addresses alone.
TEST_F(FirmwareFileTest, FourGigabyteBinaryIsRefusedWithoutReadingIt) {
  // An empty file grown with resize_file; the error_code overload reports failure instead of
  // throwing, and the test is skipped where the file system cannot hold it.
  const std::string path = dir_.Write("zeros.bin", "");
  std::error_code error;
  std::filesystem::resize_file(path, 4ull << 30, error);
  if (error) GTEST_SKIP() << "no sparse 4 GB file here: " << error.message();
  EXPECT_EQ(ReadBinaryImageFile(settings_->reserved.view(), settings_->firmware_image, path, 0, false),
            ERR_BAD_SREC_ADDR);
  // Offset 131072 is 0x20000, the first address past window 1 when the base is 0, so the refusal
  // comes from the addresses alone.
  EXPECT_TRUE(trace_.Contains("BIN offset 131072: Address outside buffers ! 0x00020000\n")) << trace_.Joined();
}

// The extension is matched without regard to case; only the file name counts, so an extension on a
// directory before either '/' or '\\' is ignored, and a name with no known extension is read as
// S-records; a base makes .img binary but leaves .hex as Intel HEX.
TEST(ImageFormatTest, ChosenByNameAndBase) {
  struct Case {
    const char* path;
    bool base;
    ImageFormat format;
  } cases[] = {
      {"fw.hex", false, ImageFormat::kIntelHex},  {"FW.HEX", false, ImageFormat::kIntelHex},
      {"fw.ihex", false, ImageFormat::kIntelHex}, {"fw.hex", true, ImageFormat::kIntelHex},
      {"fw.bin", false, ImageFormat::kBinary},    {"fw.Bin", true, ImageFormat::kBinary},
      {"fw.img", true, ImageFormat::kBinary},     {"fw.s3", false, ImageFormat::kSRecord},
      {"fw", false, ImageFormat::kSRecord},       {"dir.hex/fw", false, ImageFormat::kSRecord},
      {"dir.bin\\fw.s19", false, ImageFormat::kSRecord},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageFormatOf(c.path, c.base), c.format) << c.path << (c.base ? " with a base" : "");
  }
  // An empty string means the options fit the file: a .bin needs a base, an Intel HEX file must
  // not have one, and an S-record file without one is fine.
  FirmwareFileOptions none, based;
  based.base = 0x10000;
  EXPECT_NE(FirmwareOptionsProblem("fw.bin", none), "");
  EXPECT_EQ(FirmwareOptionsProblem("fw.bin", based), "");
  EXPECT_NE(FirmwareOptionsProblem("fw.hex", based), "");
  EXPECT_EQ(FirmwareOptionsProblem("fw.s3", none), "");
}

// What a file holds, told by its first record as the readers take it: a
// raw binary that merely starts like one is not mistaken for text.
TEST_F(FirmwareFileTest, TextFormatToldByTheFirstRecord) {
  // Both an Intel HEX record and an S-record are taken only when the whole first record is well
  // formed: its count must match its length, every digit must be hex, and the record type must be
  // known; a leading blank line, raw bytes or an empty file give no format.
  const std::string hex_record = test::HexRecord(0, 0x0100, {0xAA, 0xBB});
  const struct {
    const char* what;
    std::string content;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"S-records", "S1050100AABB94\r\nS9030000FC\r\n", ImageFormat::kSRecord},
      {"S-records, lower case, LF", "S1050100aabb94\nS9030000fc\n", ImageFormat::kSRecord},
      {"S-records without line ends", "S1050100AABB94S9030000FC", ImageFormat::kSRecord},
      {"one S-record, the whole file", "S9030000FC", ImageFormat::kSRecord},
      {"Intel HEX", hex_record + "\r\n:00000001FF\r\n", ImageFormat::kIntelHex},
      {"Intel HEX of the longest record", test::HexRecord(0, 0, std::vector<std::uint8_t>(255, 0x5A)) + "\n",
       ImageFormat::kIntelHex},
      {"an S-record shorter than its count", "S1060100AABB94\r\n", std::nullopt},
      {"an S-record longer than its count", "S1040100AABB94\r\n", std::nullopt},
      {"an S-record with a stray character", "S1050100AXBB94\r\n", std::nullopt},
      {"bytes that start like an S-record", std::string("S1\x05\x01\x00\xAA", 6), std::nullopt},
      {"an Intel HEX record of an unknown type", ":00000006FA\r\n", std::nullopt},
      {"a blank line first", "\r\nS9030000FC\r\n", std::nullopt},
      {"raw bytes", Bytes(0x100, 0), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextFormatOfContent(dir_.Write("image.dat", c.content)), c.format) << c.what;
  }
  // dir_.dir() already ends in a separator, as every path built here assumes; a file that does not
  // exist gives no format rather than an error.
  EXPECT_EQ(TextFormatOfContent(dir_.dir() + "missing.s3"), std::nullopt);
}

// A base address makes any file a raw binary by its name; what it holds
// still says whether it is one.
TEST_F(FirmwareFileTest, BaseOnATextFileIsAProblem) {
  // The S-record file and the Intel HEX content hidden under a .bin name are both reported when a
  // base is given, while a real raw binary with a base has no problem.
  const std::string srec = dir_.Write("fw.s3", "S1050100AABB94\r\nS9030000FC\r\n");
  const std::string hex_in_bin = dir_.Write("fw.bin", test::HexRecord(0, 0x0100, {0xAA}) + "\r\n:00000001FF\r\n");
  const std::string bin = dir_.Write("raw.bin", Bytes(0x10, 0x20));
  FirmwareFileOptions none, based;
  based.base = 0x0100;
  EXPECT_EQ(BinaryContentProblem(srec, based),
            "an S-record file, not a raw binary: its records carry their own addresses, so a base address does not "
            "apply");
  // rfind at position 0 returning 0 checks only that the message starts with this text.
  EXPECT_EQ(BinaryContentProblem(hex_in_bin, based).rfind("an Intel HEX file, not a raw binary", 0), 0u);
  EXPECT_EQ(BinaryContentProblem(bin, based), "");
  // Read as S-records, the file is what it says.
  EXPECT_EQ(BinaryContentProblem(srec, none), "");
}

// Each format through the one entry point, and the firmware's refusal of an
// image without data in each.
TEST_F(FirmwareFileTest, EachFormatThroughOneEntryPoint) {
  // All three files hold 0xAA, 0xBB at 0x100: the S-record and Intel HEX files by their own
  // addresses, the binary through its base of 0x100.
  const std::string srec = dir_.Write("fw.s3", "S1050100AABB94\r\nS9030000FC\r\n");
  const std::string hex = dir_.Write("fw.hex", test::HexRecord(0, 0x0100, {0xAA, 0xBB}) + "\r\n:00000001FF\r\n");
  const std::string bin = dir_.Write("fw.bin", "\xAA\xBB");
  FirmwareFileOptions none, based;
  based.base = 0x0100;
  ImageBuffer& fw = settings_->firmware_image;
  // Each read replaces the image, so Regions() holds only the region of the file just read.
  for (const auto& [path, options] : {std::pair{srec, none}, std::pair{hex, none}, std::pair{bin, based}}) {
    ASSERT_EQ(ReadFirmwareFile(settings_->reserved.view(), fw, path, options), SUCCESS) << path;
    EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x100, 0x101}})) << path;
    EXPECT_EQ(At(0x101), 0xBB) << path;
  }
  // ReadImageFile checks the base against the format as well: a binary without a base and an Intel
  // HEX file with one are both refused with ERR_BAD_PARAMS.
  EXPECT_EQ(ReadImageFile(settings_->reserved.view(), fw, bin, true, none), ERR_BAD_PARAMS);
  EXPECT_TRUE(trace_.Contains("Image " + bin + ": a binary image needs a base address")) << trace_.Joined();
  EXPECT_EQ(ReadImageFile(settings_->reserved.view(), fw, hex, true, based), ERR_BAD_PARAMS);

  const std::string empty_hex = dir_.Write("empty.hex", ":00000001FF\r\n");
  const std::string empty_bin = dir_.Write("empty.bin", "");
  // ReadImageFile accepts a file with no data, while ReadFirmwareFile refuses it with
  // ERR_BAD_SREC_FILE in both the Intel HEX and the binary case.
  EXPECT_EQ(ReadImageFile(settings_->reserved.view(), fw, empty_hex, true, none), SUCCESS);
  EXPECT_EQ(ReadFirmwareFile(settings_->reserved.view(), fw, empty_hex, none), ERR_BAD_SREC_FILE);
  EXPECT_TRUE(trace_.Contains("No data records in Intel HEX file " + empty_hex + "\n")) << trace_.Joined();
  EXPECT_EQ(ReadFirmwareFile(settings_->reserved.view(), fw, empty_bin, based), ERR_BAD_SREC_FILE);
  EXPECT_TRUE(trace_.Contains("No data in binary file " + empty_bin + "\n")) << trace_.Joined();
}

}  // namespace
}  // namespace torvane
