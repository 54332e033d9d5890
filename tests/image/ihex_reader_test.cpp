/*
 * Drives the Intel HEX reader through a fixture that gives the firmware image two windows, one low
 * and one above 128 MB, and writes each test's text to one file before reading it. Records are
 * built with test::HexRecord, and the helpers add the end record or leave it out. The tests check
 * where data lands by address record, which regions result, which bytes are stored, and the trace
 * line, numbered by record, that each refusal writes.
 */
#include "image/ihex_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loader/download_settings.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using test::HexRecord;

// The six standard Intel HEX record types: data, end of file, extended segment address, start
// segment address, extended linear address and start linear address.
constexpr std::uint8_t kData = 0x00, kEnd = 0x01, kSegment = 0x02, kStartSegment = 0x03, kLinear = 0x04,
                       kStartLinear = 0x05;

// A type 04 record whose two data bytes hold `value` in big-endian order; it sets the upper 16
// bits of the addresses that follow.
std::string Upper(std::uint16_t value) {
  return HexRecord(kLinear, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// A type 02 record whose data is a segment: the data records that follow land at value * 16 +
// offset.
std::string Segment(std::uint16_t value) {
  return HexRecord(kSegment, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// The end of file record: type 01 with no data, followed by CRLF.
const std::string kEndRecord = HexRecord(kEnd, 0, {}) + "\r\n";

class IntelHexReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<DownloadSettings>();
    settings_->ResetToStartup(dir_.dir());
    ImageBuffer& fw = settings_->firmware_image;
    // Low memory past the first 64 KB, and a window above 128 MB that only
    // an extended linear address reaches.
    fw.window_count = 2;
    // Window 0 spans 128 KB, so addresses 0x10000 and up can be reached with a segment or linear
    // record; 0x20000 is the first address outside it.
    fw.windows[0].start = 0x00000000;
    fw.windows[0].end = 0x0001FFFF;
    fw.windows[1].start = 0x08000000;
    fw.windows[1].end = 0x0800FFFF;
    ASSERT_TRUE(AllocateImageBuffers(settings_->images()));
  }

  // Reads `text` followed by an end of file record, as a tool writes a file.
  ResultCode Read(const std::string& text, bool range_check = false) { return ReadAsIs(text + kEndRecord, range_check); }

  // The file text is written exactly as given; only allow_missing_end_record lets a file without
  // an end record pass.
  ResultCode ReadAsIs(const std::string& text, bool range_check = false, bool allow_missing_end_record = false) {
    return ReadIntelHexFile(settings_->reserved.view(), settings_->firmware_image, dir_.Write("image.hex", text),
                            range_check, allow_missing_end_record);
  }

  std::vector<MemRegion> Regions() const {
    const ImageBuffer& fw = settings_->firmware_image;
    return {fw.regions.begin(), fw.regions.begin() + fw.region_count};
  }

  std::uint8_t At(std::uint32_t address) const { return *settings_->firmware_image.HostAddress(address); }

  test::TempDir dir_;
  std::unique_ptr<DownloadSettings> settings_;
  test::RecordingTraceSink trace_;
};

// Each addressing record changes where the data records after it go; the
// start address records change nothing.
TEST_F(IntelHexReaderTest, RecordTypesPlaceTheDataWhereTheyAddress) {
  // Traced: 0x0100 stays 0x0100; segment 0x1000 gives 0x10000 + 0x0200 = 0x10200; upper 0x0800
  // gives 0x08000000 + 0x0010; upper 0 with 16 bytes at 0xFFF8 runs to 0x10007. The regions are
  // listed by address, not in file order, so this last record is region 2.
  const std::string text =
      HexRecord(kData, 0x0100, {1, 2}) + "\r\n" +
      // Segment 0x1000: the data address is 0x10000 + offset.
      Segment(0x1000) + "\r\n" + HexRecord(kData, 0x0200, {3, 4}) + "\r\n" +
      HexRecord(kStartSegment, 0, {0x12, 0x34, 0x56, 0x78}) + "\r\n" +
      // Linear: the upper 16 bits, no longer the segment.
      Upper(0x0800) + "\r\n" + HexRecord(kData, 0x0010, {5, 6}) + "\r\n" +
      HexRecord(kStartLinear, 0, {0x08, 0x00, 0x00, 0x10}) + "\r\n" +
      // Back to linear 0: a record that runs over a 64 KB boundary goes on linearly.
      Upper(0x0000) + "\r\n" + HexRecord(kData, 0xFFF8, Bytes(16, 0x40)) + "\r\n";
  ASSERT_EQ(Read(text), SUCCESS) << trace_.Joined();
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{
                           {0x0100, 0x0101}, {0xFFF8, 0x10007}, {0x10200, 0x10201}, {0x08000010, 0x08000011}}));
  EXPECT_EQ(At(0x0101), 2);
  EXPECT_EQ(At(0x10200), 3);
  EXPECT_EQ(At(0x08000011), 6);
  // Byte 7 of the record at 0xFFF8 is 0x40 + 7 = 0x47, and byte 8 lands at 0x10000.
  EXPECT_EQ(At(0xFFFF), 0x47);
  EXPECT_EQ(At(0x10000), 0x48);
  EXPECT_EQ(At(0x0102), 0xFF);
  EXPECT_TRUE(trace_.Contains("HEX line 4: IGNORING: " + HexRecord(kStartSegment, 0, {0x12, 0x34, 0x56, 0x78}) + "\n"))
      << trace_.Joined();
  EXPECT_TRUE(trace_.Contains("HEX line 7: IGNORING: " + HexRecord(kStartLinear, 0, {0x08, 0x00, 0x00, 0x10}) + "\n"));
  EXPECT_TRUE(trace_.Contains("There are 4 memory regions in the Intel HEX file:\n"));
  EXPECT_TRUE(trace_.Contains("\t\t 2: 0x0000fff8 - 0x00010007 =         16 Bytes\n")) << trace_.Joined();
}

// The two 16-byte records meet at 0x1010 and merge into one region; records with no line end
// between them and lower-case digits read the same.
TEST_F(IntelHexReaderTest, LineEndsAndCaseDoNotMatter) {
  const std::string a = HexRecord(kData, 0x1000, Bytes(16, 0xA0));
  const std::string b = HexRecord(kData, 0x1010, Bytes(16, 0xB0));
  std::string lower = b;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* sep : {"\r\n", "\n", ""}) {
    for (const std::string& second : {b, lower}) {
      ASSERT_EQ(Read(a + sep + second + sep), SUCCESS) << "separator size " << std::string(sep).size();
      EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x1000, 0x101F}}));
      EXPECT_EQ(At(0x1000), 0xA0);
      EXPECT_EQ(At(0x101F), 0xBF);
    }
  }
}

struct BadFileCase {
  const char* what;
  std::string text;
  ResultCode code;
  std::string trace;
};

TEST_F(IntelHexReaderTest, BadFilesGiveTheirCodeAndTraceLine) {
  const std::string path = dir_.dir() + "image.hex";
  const std::string good = HexRecord(kData, 0x0100, Bytes(16, 0)) + "\r\n";
  // The characters of a record by index: 0 the colon, 1-2 the count, 3-6 the offset, 7-8 the type,
  // 9-12 the data, 13-14 the checksum; `with` replaces one character, and the trace gives its
  // column as index + 1.
  const std::string rec = HexRecord(kData, 0x0200, {0x00, 0x12});  // :02 0200 00 00 12 checksum
  auto with = [&](std::size_t at, char c) {
    std::string r = rec;
    r[at] = c;
    return r + "\n";
  };
  // Lines are counted per record even when records are not split by line ends; 0x10000 + 0xFFF8
  // plus 16 bytes ends at 0x20007, past window 0, and in a segment the same record is refused
  // because it would pass offset 0xFFFF. An overlap is reported at the record after the
  // overlapping one, the end record in the second case.
  const BadFileCase cases[] = {
      {"leading blank line", "\n" + good, ERR_BAD_SREC_FILE, "HEX line 1: " + path + " is not a valid Intel HEX file!\n"},
      {"an S-record file", "S1050100AABB94\n", ERR_BAD_SREC_FILE,
       "HEX line 1: " + path + " is not a valid Intel HEX file!\n"},
      {"address outside every window", good + Upper(0x0002) + HexRecord(kData, 0, {1}), ERR_BAD_SREC_ADDR,
       "HEX line 3: Address outside buffers ! 0x00020000\n"},
      {"data past the window end", Upper(0x0001) + HexRecord(kData, 0xFFF8, Bytes(16, 0)), ERR_BAD_SREC_ADDR,
       "HEX line 2: Data beyond the end of buffer ! 0x00020007\n"},
      {"segment data that would wrap", Segment(0x1000) + HexRecord(kData, 0xFFF8, Bytes(16, 0)), ERR_BAD_SREC_ADDR,
       "HEX line 2: Data beyond the end of its segment ! 0x0001fff8\n"},
      {"repeated address", good + HexRecord(kData, 0x0104, {1}) + HexRecord(kData, 0x0300, {1}) + "\n",
       ERR_BAD_SREC_ADDR, "HEX line 3: Overlapping address ranges: 0x00000100-0x0000010f, 0x00000104-0x00000104!\n"},
      // Found when the file ends: the line is the last one, the end record.
      {"overlap found at the end", good + HexRecord(kData, 0x0108, {1}) + "\n", ERR_BAD_SREC_ADDR,
       "HEX line 3: Overlapping address ranges: 0x00000100-0x0000010f, 0x00000108-0x00000108!\n"},
      {"checksum", good + HexRecord(kData, 0x0200, {1}, 1) + "\n", ERR_BAD_SREC_CHECKSUM,
       "HEX line 2: Checksum mismatch in Intel HEX file\n"},
      {"checksum of an address record", Upper(0x0800).substr(0, 13) + "F3\n", ERR_BAD_SREC_CHECKSUM,
       "HEX line 1: Checksum mismatch in Intel HEX file\n"},
      {"count not hex", with(1, 'G'), ERR_BAD_SREC_FILE, "HEX line 1: Not a hex digit (0x47) at column 2\n"},
      {"offset not hex", with(4, ' '), ERR_BAD_SREC_FILE, "HEX line 1: Not a hex digit (0x20) at column 5\n"},
      // "g0" reads as 0x00, the byte it replaces: the checksum still matches.
      {"data not hex", with(9, 'g'), ERR_BAD_SREC_FILE, "HEX line 1: Not a hex digit (0x67) at column 10\n"},
      {"checksum not hex", with(13, 'x'), ERR_BAD_SREC_FILE, "HEX line 1: Not a hex digit (0x78) at column 14\n"},
      {"blank after the checksum", rec + " \r\n", ERR_BAD_SREC_FILE, "HEX line 1: Characters after the checksum\n"},
      {"text after the checksum", rec + "00\n", ERR_BAD_SREC_FILE, "HEX line 1: Characters after the checksum\n"},
      {"shorter than its count", rec.substr(0, 12) + "\n", ERR_BAD_SREC_FILE,
       "HEX line 1: Record shorter than its count\n"},
      {"bare colon", ":", ERR_BAD_SREC_FILE, "HEX line 1: Record shorter than its count\n"},
      {"unknown type", HexRecord(0x06, 0, {1, 2}) + "\n", ERR_BAD_SREC_FILE, "HEX line 1: Unknown record type 06\n"},
      {"linear address of 3 bytes", HexRecord(kLinear, 0, {0, 1, 2}) + "\n", ERR_BAD_SREC_FILE,
       "HEX line 1: Record of type 04 with 3 data bytes, not 2\n"},
      {"end of file with data", HexRecord(kEnd, 0, {0}) + "\n", ERR_BAD_SREC_FILE,
       "HEX line 1: Record of type 01 with 1 data bytes, not 0\n"},
      // Tools disagree on whether anything after the end counts.
      {"data after the end", good + kEndRecord + HexRecord(kData, 0x0300, {1}) + "\n", ERR_BAD_SREC_FILE,
       "HEX line 3: Record after the end of file record\n"},
      {"longer than any record", good + ":" + std::string(600, '0') + "\n", ERR_BAD_SREC_FILE,
       "HEX line 2: Record too long (602 characters)\n"},
      // Neither is read to its end: the reader gives up at its first line.
      {"megabytes of zeros", std::string(3u << 20, '\0'), ERR_BAD_SREC_FILE,
       "HEX line 1: " + path + " is not a valid Intel HEX file!\n"},
      {"a colon and then megabytes without another", ":" + std::string(3u << 20, '0'), ERR_BAD_SREC_FILE,
       "HEX line 1: Record too long ("},
  };
  // A fresh sink per case so only this case's lines are searched.
  for (const BadFileCase& c : cases) {
    test::RecordingTraceSink trace;
    EXPECT_EQ(Read(c.text), c.code) << c.what;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
}

// The record's bytes are in the window when its checksum is found wrong,
// as with S-records; the records before it stay.
TEST_F(IntelHexReaderTest, ChecksumMismatchKeepsEarlierRecords) {
  const std::string text = HexRecord(kData, 0x100, {0xAA}) + "\n" + HexRecord(kData, 0x101, {0xBB}, 1) + "\n" +
                           HexRecord(kData, 0x102, {0xCC}) + "\n";
  EXPECT_EQ(Read(text), ERR_BAD_SREC_CHECKSUM);
  EXPECT_EQ(At(0x100), 0xAA);
  EXPECT_EQ(At(0x101), 0xBB);
  EXPECT_EQ(At(0x102), 0xFF);
}

// A file cut at a line boundary reads like a whole one but for its end record.
TEST_F(IntelHexReaderTest, EndOfFileRecordIsRequiredUnlessAllowed) {
  const std::string path = dir_.dir() + "image.hex";
  const std::string data = Upper(0) + "\r\n" + HexRecord(kData, 0x100, Bytes(16, 0)) + "\r\n";
  EXPECT_EQ(ReadAsIs(data), ERR_BAD_SREC_FILE);
  EXPECT_TRUE(trace_.Contains("HEX line 2: No end of file record (01) in " + path + "\n")) << trace_.Joined();
  EXPECT_EQ(ReadAsIs(data, false, true), SUCCESS);
  EXPECT_TRUE(trace_.Contains("HEX line 2: No end of file record (01) in " + path + ": accepted\n"));
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x100, 0x10F}}));
  EXPECT_EQ(ReadAsIs(""), ERR_BAD_SREC_FILE);
  EXPECT_TRUE(trace_.Contains("HEX line 0: No end of file record (01) in " + path + "\n"));
  // Blank lines after the end record belong to it.
  EXPECT_EQ(ReadAsIs(data + kEndRecord + "\r\n\r\n"), SUCCESS);
}

TEST_F(IntelHexReaderTest, ReservedRegionsOnlyWithRangeCheck) {
  // 0x3FF0 - 0x3FFF lies inside the startup reserved region 0x2000 - 0x3FFF, so only the
  // range-checked read refuses it.
  const std::string text = HexRecord(kData, 0x3FF0, Bytes(16, 0)) + "\n";
  EXPECT_EQ(Read(text, false), SUCCESS);
  EXPECT_EQ(Read(text, true), ERR_BAD_SREC_ADDR);
  EXPECT_TRUE(trace_.Contains("Attempt to write to reserved region 0x2000 - 0x3fff (0x3ff0 - 0x3fff)\n"));
  EXPECT_TRUE(trace_.Contains("Loading Intel HEX file (RangeCheck=On)\n"));
}

TEST_F(IntelHexReaderTest, TooManyRegions) {
  std::string text;
  // Each record is one byte, 4 addresses after the one before, so no two adjoin and each is its
  // own region: 1024 regions read and 1025 fail with ERR_TOO_MANY_RANGES; i * 4 stays within 16
  // bits.
  for (std::uint32_t i = 0; i < 1025; ++i) text += HexRecord(kData, static_cast<std::uint16_t>(i * 4), {0x55}) + "\n";
  EXPECT_EQ(Read(text), ERR_TOO_MANY_RANGES);
  text.clear();
  for (std::uint32_t i = 0; i < 1024; ++i) text += HexRecord(kData, static_cast<std::uint16_t>(i * 4), {0x55}) + "\n";
  EXPECT_EQ(Read(text), SUCCESS);
  EXPECT_EQ(Regions().size(), 1024u);
}

// A file of 4 GB (sparse: zeros the disk does not hold) is refused at its
// first line, like a small one; a reader that buffered it whole would run
// out of memory first.
TEST_F(IntelHexReaderTest, FourGigabytesOfZerosAreRefusedAtTheFirstLine) {
  // A sparse 4 GB file of zeros, skipped where it cannot be made; the trace gives its size as
  // 4294967296, that is 4 << 30.
  const std::string path = dir_.Write("zeros.hex", "");
  std::error_code error;
  std::filesystem::resize_file(path, 4ull << 30, error);
  if (error) GTEST_SKIP() << "no sparse 4 GB file here: " << error.message();
  EXPECT_EQ(ReadIntelHexFile(settings_->reserved.view(), settings_->firmware_image, path, false), ERR_BAD_SREC_FILE);
  EXPECT_TRUE(trace_.Contains("HEX line 1: " + path + " is not a valid Intel HEX file!\n")) << trace_.Joined();
  EXPECT_TRUE(trace_.Contains("(Size = 4294967296 Bytes)")) << trace_.Joined();
}

}  // namespace
}  // namespace torvane
