/*
 * Drives ReadSRecordFile and ReadFirmwareImage on files that the fixture writes into a temporary
 * directory. Rec builds the records, so each count and checksum can be made right or wrong at
 * will. SetUp resets DownloadSettings, lays out the firmware image's address windows and allocates
 * their buffers; SetWindows can lay them out again and reallocate before a read. After a read,
 * Regions gives the merged address ranges and At reads back a byte; bytes no record wrote read
 * 0xFF. Each case checks its result code and, through a RecordingTraceSink, the trace line with
 * the line number it reports.
 */
#include "image/srecord_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "loader/download_settings.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// One S-record; `type` '1', '2' or '3' for data, '0'/'7'/'9' for the others.
std::string Rec(char type, std::uint32_t address, const std::vector<std::uint8_t>& data, int checksum_delta = 0) {
  // The address width follows the type: 3 bytes for S2, S6 and S8, 4 for S3 and S7, and otherwise
  // 2 (S0, S1, S5, S9). For S3 at 0x200 with 2 data bytes, the count is 4 + 2 + 1 = 7.
  const int addr_bytes = (type == '2' || type == '6' || type == '8') ? 3 : (type == '3' || type == '7') ? 4 : 2;
  const unsigned count = static_cast<unsigned>(addr_bytes) + static_cast<unsigned>(data.size()) + 1;
  // The sum starts at the count because the checksum is the ones' complement of the low byte of
  // count, address and data summed together.
  unsigned sum = count;
  std::string out = std::string("S") + type;
  char hex[3];
  auto put = [&](unsigned b) {
    std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
    out += hex;
  };
  put(count);
  for (int i = addr_bytes - 1; i >= 0; --i) {
    // Address bytes are written high byte first, so S3 at 0x1000 writes 00 00 10 00.
    put(address >> (8 * i));
    sum += (address >> (8 * i)) & 0xFF;
  }
  for (std::uint8_t b : data) {
    put(b);
    sum += b;
  }
  // checksum_delta is added to the correct checksum so that a test can break it. put writes only
  // the low byte, so a delta of 1 changes the checksum by exactly one.
  put(~sum + static_cast<unsigned>(checksum_delta));
  return out;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  // The values count up from first and wrap past 0xFF, so Bytes(16, 0x10) runs 0x10 to 0x1F.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

class SRecordReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<DownloadSettings>();
    settings_->ResetToStartup(dir_.dir());
    // One window covers the 16-bit space, so addresses from 0x10000 up fall outside every window.
    SetWindows({{0x0000, 0xFFFF}});
  }

  void SetWindows(const std::vector<MemRegion>& windows) {
    ImageBuffer& fw = settings_->firmware_image;
    // window_count and windows are set before AllocateImageBuffers so that the buffers are
    // allocated for this layout. A failed ASSERT ends only this helper, not the calling test.
    fw.window_count = static_cast<std::uint32_t>(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      fw.windows[i].start = windows[i].start;
      fw.windows[i].end = windows[i].end;
    }
    ASSERT_TRUE(AllocateImageBuffers(settings_->images()));
  }

  // Reads `text` followed by an end record, as a tool writes a file.
  ResultCode Read(const std::string& text, bool range_check = false) {
    // Appends an S7 end record and CR LF, so callers pass data records only.
    return ReadAsIs(text + Rec('7', 0, {}) + "\r\n", range_check);
  }

  // The text is written unchanged, so tests of end records and line ends call this directly.
  ResultCode ReadAsIs(const std::string& text, bool range_check = false, bool allow_missing_end_record = false) {
    const std::string path = dir_.Write("image.s3", text);
    return ReadSRecordFile(settings_->reserved.view(), settings_->firmware_image, path, range_check,
                           allow_missing_end_record);
  }

  std::vector<MemRegion> Regions() const {
    const ImageBuffer& fw = settings_->firmware_image;
    // Only the first region_count entries of regions are filled.
    return {fw.regions.begin(), fw.regions.begin() + fw.region_count};
  }

  std::uint8_t At(std::uint32_t address) const { return *settings_->firmware_image.HostAddress(address); }

  test::TempDir dir_;
  std::unique_ptr<DownloadSettings> settings_;
  test::RecordingTraceSink trace_;
};

TEST_F(SRecordReaderTest, LineEndsDoNotMatter) {
  const std::string a = Rec('3', 0x1000, Bytes(16, 0x10));
  const std::string b = Rec('3', 0x1010, Bytes(16, 0x20));
  for (const char* sep : {"\r\n", "\n", ""}) {
    // With the empty separator the records run together with no line end. The two records are
    // adjacent (0x1000-0x100F and 0x1010-0x101F), so they merge into one region.
    EXPECT_EQ(Read(a + sep + b + sep), SUCCESS) << "separator size " << std::string(sep).size();
    EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x1000, 0x101F}}));
    EXPECT_EQ(At(0x1000), 0x10);
    EXPECT_EQ(At(0x101F), 0x2F);
    // 0x1020 lies past the data and reads as the fill value 0xFF.
    EXPECT_EQ(At(0x1020), 0xFF);
  }
}

TEST_F(SRecordReaderTest, AllDataRecordTypesAndIgnoredRecords) {
  // S0 and S9 are traced as IGNORING with their line number. Each data type is read at its own
  // address width, and the three records sit apart, so they stay three regions.
  const std::string text = Rec('0', 0, {'h', 'd', 'r'}) + "\n" + Rec('1', 0x0100, {1, 2}) + "\n" +
                           Rec('2', 0x000200, {3, 4}) + "\n" + Rec('3', 0x00000300, {5, 6}) + "\n" +
                           Rec('9', 0, {}) + "\r\n";
  ASSERT_EQ(ReadAsIs(text), SUCCESS);
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x100, 0x101}, {0x200, 0x201}, {0x300, 0x301}}));
  EXPECT_EQ(At(0x101), 2);
  EXPECT_EQ(At(0x201), 4);
  EXPECT_EQ(At(0x300), 5);
  EXPECT_TRUE(trace_.Contains("SRE line 1: IGNORING: " + Rec('0', 0, {'h', 'd', 'r'}) + "\n"));
  EXPECT_TRUE(trace_.Contains("SRE line 5: IGNORING: " + Rec('9', 0, {}) + "\n"));
  EXPECT_TRUE(trace_.Contains("There are 3 memory regions in the S-record file:\n"));
  // Regions are listed numbered from 1, so entry 2 is the second one, 0x200-0x201.
  EXPECT_TRUE(trace_.Contains("\t\t 2: 0x00000200 - 0x00000201 =          2 Bytes\n"));
}

TEST_F(SRecordReaderTest, OutOfOrderRecordsMergeAtTheEnd) {
  // The second record ends at 0x0FFF, just before the first record starts. The two still merge
  // into 0x0FF0-0x100F even though they arrive in reverse order.
  ASSERT_EQ(Read(Rec('3', 0x1000, Bytes(16, 0)) + "\n" + Rec('3', 0x0FF0, Bytes(16, 0)) + "\n"), SUCCESS);
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x0FF0, 0x100F}}));
  EXPECT_TRUE(trace_.Contains("There is 1 memory region in the S-record file:\n"));
}

TEST_F(SRecordReaderTest, FilesWithoutDataReadAsEmptyImages) {
  // The three texts are empty, an S0 alone, and a data record with no bytes. Read adds the end
  // record, and each reads successfully with no region.
  for (const std::string& text : {std::string(), Rec('0', 0, {'x'}) + "\n", Rec('3', 0x100, {}) + "\n"}) {
    EXPECT_EQ(Read(text), SUCCESS);
    EXPECT_TRUE(Regions().empty());
  }
  EXPECT_TRUE(trace_.Contains("There are 0 memory regions in the S-record file:\n"));
}

// A firmware image is what a job writes: one without data would download as a
// success while leaving the handset as it was.
TEST_F(SRecordReaderTest, FirmwareWithoutDataIsRefused) {
  // ReadFirmwareImage takes neither a range-check flag nor a missing-end flag. Unlike
  // ReadSRecordFile, it refuses a file that stores no byte.
  const std::string path = dir_.dir() + "fw.s3";
  const std::string no_data = "No data records in S-record file " + path + "\n";
  struct Case {
    const char* what;
    std::string text;
    ResultCode code;
    std::string trace;
  } cases[] = {
      {"header and end record", Rec('0', 0, {'x'}) + "\n" + Rec('7', 0, {}) + "\n", ERR_BAD_SREC_FILE, no_data},
      {"data record without bytes", Rec('3', 0x100, {}) + "\n" + Rec('7', 0, {}) + "\n", ERR_BAD_SREC_FILE, no_data},
      {"empty file", "", ERR_BAD_SREC_FILE, "SRE line 0: No end record (S7, S8 or S9) in " + path + "\n"},
      {"one byte", Rec('3', 0x100, {1}) + "\n" + Rec('7', 0, {}) + "\n", SUCCESS, "There is 1 memory region"},
  };
  for (const Case& c : cases) {
    // A fresh sink for each case, so Contains sees only that case's lines.
    test::RecordingTraceSink trace;
    dir_.Write("fw.s3", c.text);
    EXPECT_EQ(ReadFirmwareImage(settings_->reserved.view(), settings_->firmware_image, path), c.code) << c.what;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
}

// A file cut at a line boundary reads like a whole one but for its end record.
TEST_F(SRecordReaderTest, EndRecordIsRequiredUnlessAllowed) {
  const std::string data = Rec('0', 0, {'h'}) + "\r\n" + Rec('3', 0x100, Bytes(16, 0)) + "\r\n";
  const std::string path = dir_.dir() + "image.s3";
  struct Case {
    const char* what;
    std::string text;
    std::string missing_line;  // empty: the end record is there
    bool whole;                // read as whole without being allowed to lack an end record
  } cases[] = {
      {"cut after a data record", data, "SRE line 2: No end record (S7, S8 or S9) in " + path + "\n", false},
      {"a count record that matches", data + Rec('5', 1, {}) + "\n",
       "SRE line 3: No end record (S7, S8 or S9) in " + path + ": the count record matches, accepted\n", true},
      {"a 24-bit count record that matches", data + Rec('6', 1, {}) + "\n",
       "SRE line 3: No end record (S7, S8 or S9) in " + path + ": the count record matches, accepted\n", true},
      {"a count record that does not match", data + Rec('5', 2, {}) + "\n",
       "SRE line 3: Count record says 2 data records, the file holds 1\n", false},
      {"empty file", "", "SRE line 0: No end record (S7, S8 or S9) in " + path + "\n", false},
      {"S7", data + Rec('7', 0x100, {}) + "\r\n", "", true},
      {"S8", data + Rec('8', 0x100, {}), "", true},
      {"S9 before more data", data + Rec('9', 0, {}) + "\n" + Rec('3', 0x200, {1}) + "\n", "", true},
  };
  for (const Case& c : cases) {
    test::RecordingTraceSink trace;
    // Without permission, a missing end record fails unless a count record matches. With
    // allow_missing_end_record set, every case reads successfully.
    EXPECT_EQ(ReadAsIs(c.text), c.whole ? SUCCESS : ERR_BAD_SREC_FILE) << c.what;
    if (!c.missing_line.empty()) {
      EXPECT_TRUE(trace.Contains(c.missing_line)) << c.what << "\n" << trace.Joined();
    }
    EXPECT_EQ(ReadAsIs(c.text, false, true), SUCCESS) << c.what << " (allowed)";
  }
  // The regions come from the last case read, "S9 before more data". Data after the S9 is still
  // stored and forms its own region at 0x200.
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x100, 0x10F}, {0x200, 0x200}}));
}

TEST_F(SRecordReaderTest, ChecksumMismatchKeepsEarlierRecords) {
  const std::string text =
      Rec('3', 0x100, {0xAA}) + "\n" + Rec('3', 0x101, {0xBB}, 1) + "\n" + Rec('3', 0x102, {0xCC}) + "\n";
  EXPECT_EQ(Read(text), ERR_BAD_SREC_CHECKSUM);
  EXPECT_TRUE(trace_.Contains("SRE line 2: Checksum mismatch in S-record file\n"));
  EXPECT_EQ(At(0x100), 0xAA);
  EXPECT_EQ(At(0x102), 0xFF);
}

TEST_F(SRecordReaderTest, ReservedRegionsOnlyWithRangeCheck) {
  // Per the trace, 0x3FF0-0x3FFF lies in the reserved region 0x2000-0x3FFF of the startup
  // settings. Only the range-checked read refuses it.
  const std::string text = Rec('3', 0x3FF0, Bytes(16, 0)) + "\n";
  EXPECT_EQ(Read(text, false), SUCCESS);
  EXPECT_EQ(Read(text, true), ERR_BAD_SREC_ADDR);
  EXPECT_TRUE(trace_.Contains("Attempt to write to reserved region 0x2000 - 0x3fff (0x3ff0 - 0x3fff)\n"));
  EXPECT_TRUE(trace_.Contains("Loading S-record file (RangeCheck=On)\n"));
}

TEST_F(SRecordReaderTest, WindowsAreSearchedAndRemembered) {
  SetWindows({{0x0000, 0x0FFF}, {0x100000, 0x100FFF}});
  // The records alternate between two windows far apart and have no line ends. Each record must
  // land in the window that holds its address, not in the one used last.
  const std::string text = Rec('3', 0x100000, {1}) + Rec('3', 0x000010, {2}) + Rec('3', 0x100001, {3});
  ASSERT_EQ(Read(text), SUCCESS);
  EXPECT_EQ(At(0x100000), 1);
  EXPECT_EQ(At(0x000010), 2);
  EXPECT_EQ(At(0x100001), 3);
  // Bytes 0x100000 and 0x100001 merge into one region even though a record for the other window
  // lies between them.
  EXPECT_EQ(Regions(), (std::vector<MemRegion>{{0x10, 0x10}, {0x100000, 0x100001}}));
}

struct BadFileCase {
  const char* what;
  std::string text;
  ResultCode code;
  std::string trace;
};

TEST_F(SRecordReaderTest, BadFilesGiveTheirCodeAndTraceLine) {
  const std::string good = Rec('3', 0x0100, Bytes(16, 0)) + "\r\n";
  // 20 data bytes plus 80 blanks make a line longer than the reader's working buffer. The trace is
  // matched only up to "Record too long (".
  const std::string long_record = Rec('3', 0x0200, Bytes(20, 0)) + std::string(80, ' ') + "\n";
  const BadFileCase cases[] = {
      {"leading blank line", "\n" + good, ERR_BAD_SREC_FILE, "SRE line 1: " + dir_.dir() + "image.s3 is not a valid S-Record file!\n"},
      {"address outside every window", good + Rec('3', 0x20000, {1}), ERR_BAD_SREC_ADDR,
       "SRE line 2: Address outside buffers ! 0x00020000\n"},
      {"data past the window end", Rec('3', 0xFFF8, Bytes(16, 0)), ERR_BAD_SREC_ADDR,
       "SRE line 1: Data beyond the end of buffer ! 0x00010007\n"},
      {"repeated address", good + Rec('3', 0x0104, {1}) + Rec('3', 0x0300, {1}) + "\n", ERR_BAD_SREC_ADDR,
       "SRE line 3: Overlapping address ranges: 0x00000100-0x0000010f, 0x00000104-0x00000104!\n"},
      // Found when the file ends: the line is the last one, the end record.
      {"overlap found at the end", good + Rec('3', 0x0108, {1}) + "\n", ERR_BAD_SREC_ADDR,
       "SRE line 3: Overlapping address ranges: 0x00000100-0x0000010f, 0x00000108-0x00000108!\n"},
      {"record longer than the working buffer", good + long_record, ERR_BAD_SREC_FILE,
       "SRE line 2: Record too long ("},
      {"count smaller than the address", "S3030000\n", ERR_BAD_SREC_FILE, "SRE line 1: Record count too small: 3\n"},
      {"record shorter than its count", Rec('3', 0x0100, Bytes(16, 0)).substr(0, 30) + "\n", ERR_BAD_SREC_FILE,
       "SRE line 1: Record shorter than its count\n"},
      {"bare type", "S3", ERR_BAD_SREC_FILE, "SRE line 1: Record shorter than its count\n"},
      // Neither is read to its end: the reader gives up at its first line.
      {"megabytes that are no S-records", std::string(3u << 20, 'x'), ERR_BAD_SREC_FILE,
       "SRE line 1: " + dir_.dir() + "image.s3 is not a valid S-Record file!\n"},
      {"an S and then megabytes without another", "S3" + std::string(3u << 20, '0'), ERR_BAD_SREC_FILE,
       "SRE line 1: Record too long ("},
  };
  for (const BadFileCase& c : cases) {
    test::RecordingTraceSink trace;
    EXPECT_EQ(Read(c.text), c.code) << c.what;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
}

// A character that is not a hex digit would read as 0 and could pass the
// checksum; anything after the checksum but line ends is a damaged line.
TEST_F(SRecordReaderTest, StrayCharactersAreRefusedWithTheirLine) {
  const std::string good = Rec('3', 0x0100, Bytes(4, 0x10)) + "\r\n";
  const std::string rec = Rec('3', 0x0200, {0x00, 0x12});  // S3 07 00000200 00 12 checksum
  // Replaces one character of rec. The trace column is the index plus one, so index 3, the count's
  // second digit, is column 4.
  auto with = [&](std::size_t at, char c) {
    std::string r = rec;
    r[at] = c;
    return r;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string trace;
  } cases[] = {
      {"count", with(3, 'G') + "\n", "SRE line 2: Not a hex digit (0x47) at column 4\n"},
      {"address", with(5, ' ') + "\n", "SRE line 2: Not a hex digit (0x20) at column 6\n"},
      // "g0" reads as 0x00, the byte it replaces: the checksum still matches.
      {"data", with(12, 'g') + "\n", "SRE line 2: Not a hex digit (0x67) at column 13\n"},
      {"checksum", with(16, 'x') + "\n", "SRE line 2: Not a hex digit (0x78) at column 17\n"},
      {"blank after the checksum", rec + " \r\n", "SRE line 2: Characters after the checksum\n"},
      {"text after the checksum", rec + "00\n", "SRE line 2: Characters after the checksum\n"},
      {"control character at the end", rec + "\x1a", "SRE line 2: Characters after the checksum\n"},
      {"end record", [] { std::string r = Rec('7', 0, {}); r[11] = 'Q'; return r; }() + "\n",
       "SRE line 2: Not a hex digit (0x51) at column 12\n"},
  };
  for (const Case& c : cases) {
    test::RecordingTraceSink trace;
    EXPECT_EQ(Read(good + c.text), ERR_BAD_SREC_FILE) << c.what;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
  // Lower-case digits and any mix of line ends are hex and line ends.
  std::string lower = rec;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  lower[0] = 'S';
  // Lower-case hex with the 'S' kept upper case, then CR LF, LF and CR together, then the end
  // record that Read appends.
  EXPECT_EQ(Read(good + lower + "\r\n\n\r"), SUCCESS);
  EXPECT_EQ(At(0x201), 0x12);
}

TEST_F(SRecordReaderTest, TooManyRegions) {
  std::string text;
  // One-byte records four bytes apart never merge, so each is its own region. 1025 records go past
  // the limit, and 1024 reach it exactly.
  for (std::uint32_t i = 0; i < 1025; ++i) text += Rec('3', i * 4, {0x55}) + "\n";
  EXPECT_EQ(Read(text), ERR_TOO_MANY_RANGES);
  // The last region is closed after the loop: 1024 fit.
  text.clear();
  for (std::uint32_t i = 0; i < 1024; ++i) text += Rec('3', i * 4, {0x55}) + "\n";
  EXPECT_EQ(Read(text), SUCCESS);
  EXPECT_EQ(Regions().size(), 1024u);
}

}  // namespace
}  // namespace torvane
