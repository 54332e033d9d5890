/*
 * Parses Intel HEX text into an image buffer. SplitRecords cuts the file at each ":" and hands
 * every piece to HexParser::Record, which checks the header, then places a data record through the
 * ImagePlacer or takes a new address base from an extended address record. ReadIntelHexFile erases
 * the windows, runs the split and, only on success, calls Finish, which demands the end of file
 * record and closes the last open region, then traces the regions and checks them against the
 * reserved ones.
 */
#include "image/ihex_reader.h"

#include <cstdio>
#include <filesystem>

#include "image/hex_digits.h"
#include "image/image_placer.h"
#include "image/record_file.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

constexpr const char* kWhere = "HEX line";

// ":" count(2) offset(4) type(2) ... checksum(2)
constexpr std::size_t kCountAt = 1;
constexpr std::size_t kOffsetAt = 3;
constexpr std::size_t kTypeAt = 7;
constexpr std::size_t kDataAt = 9;
// Colon, count, offset, type and checksum: 11 characters for a record without data.
constexpr std::size_t kShortestRecord = kDataAt + 2;

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

// The data bytes each record type other than data must carry.
int FixedCount(std::uint8_t type) {
  switch (type) {
    case kEndOfFile: return 0;
    case kExtendedSegmentAddress:
    case kExtendedLinearAddress: return 2;
    case kStartSegmentAddress:
    case kStartLinearAddress: return 4;
    default: return -1;
  }
}

class HexParser : public RecordHandler {
 public:
  HexParser(ImageBuffer& target, const std::string& path) : placer_(target, kWhere), path_(path) {}

  ResultCode Record(const char* rec, std::size_t len, ulong line) override {
    if (rec[0] != ':') {
      Trace("HEX line %lu: %s is not a valid Intel HEX file!\n", line, path_.c_str());
      return ERR_BAD_SREC_FILE;
    }
    if (end_of_file_seen_) {
      // Tools differ on whether they read on after the end: the station
      // would write what another tool shows as not in the file.
      Trace("HEX line %lu: Record after the end of file record\n", line);
      return ERR_BAD_SREC_FILE;
    }
    std::uint8_t count = 0;
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    // Header has checked the length against the count, so the reads below stay inside rec.
    if (ResultCode rc = Header(rec, len, line, count, offset, type); rc != SUCCESS) return rc;
    if (type == kData) return DataRecord(rec, line, count, offset);
    const int fixed = FixedCount(type);
    if (fixed < 0) {
      Trace("HEX line %lu: Unknown record type %02X\n", line, static_cast<unsigned>(type));
      return ERR_BAD_SREC_FILE;
    }
    // For example, a type 04 record with count 03 is refused before its checksum is read.
    if (count != fixed) {
      Trace("HEX line %lu: Record of type %02X with %u data bytes, not %d\n", line, static_cast<unsigned>(type),
            static_cast<unsigned>(count), fixed);
      return ERR_BAD_SREC_FILE;
    }
    std::uint32_t value = 0;
    // No destination: the bytes only feed value and the checksum.
    if (ResultCode rc = Payload(rec, line, count, offset, type, nullptr, value); rc != SUCCESS) return rc;
    switch (type) {
      case kEndOfFile: end_of_file_seen_ = true; break;
      case kExtendedSegmentAddress:
        // Segment times 16: value 0x1000 gives base 0x10000. Each extended record replaces both
        // the base and the mode.
        base_ = value << 4;
        segmented_ = true;
        break;
      case kExtendedLinearAddress:
        // Value 0x0800 gives base 0x08000000.
        base_ = value << 16;
        segmented_ = false;
        break;
      // Start address records are checksum-checked and traced but change nothing.
      default: Ignore(rec, len, line); break;
    }
    return SUCCESS;
  }

  ResultCode Finish(ulong last_line, bool allow_missing_end_record) {
    if (!end_of_file_seen_) {
      Trace("HEX line %lu: No end of file record (01) in %s%s\n", last_line, path_.c_str(),
            allow_missing_end_record ? ": accepted" : "");
      // When the missing record is accepted, the last open region is still closed.
      if (!allow_missing_end_record) return ERR_BAD_SREC_FILE;
    }
    return placer_.Finish(last_line);
  }

 private:
  void Ignore(const char* rec, std::size_t len, ulong line) {
    if (!TraceEnabled()) return;
    while (len > 0 && (rec[len - 1] == '\r' || rec[len - 1] == '\n')) --len;
    const std::string text(rec, len);
    Trace("HEX line %lu: IGNORING: %s\n", line, text.c_str());
  }

  // Count, offset, type and the record's length, checked before anything
  // is placed.
  ResultCode Header(const char* rec, std::size_t len, ulong line, std::uint8_t& count, std::uint16_t& offset,
                    std::uint8_t& type) const {
    // The shortest-record test precedes the four fixed pairs, so HexPair never reads past the
    // record.
    if (len > kIntelHexWorkingBuffer) {
      Trace("HEX line %lu: Record too long (%lu characters)\n", line, static_cast<ulong>(len));
      return ERR_BAD_SREC_FILE;
    }
    if (len < kShortestRecord) {
      Trace("HEX line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    const std::uint16_t c = HexPair(rec + kCountAt);
    const std::uint16_t hi = HexPair(rec + kOffsetAt);
    const std::uint16_t lo = HexPair(rec + kOffsetAt + 2);
    const std::uint16_t t = HexPair(rec + kTypeAt);
    if (((c | hi | lo | t) & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + kCountAt, rec + kDataAt, line);
      return ERR_BAD_SREC_FILE;
    }
    count = static_cast<std::uint8_t>(c);
    offset = static_cast<std::uint16_t>((hi & 0xFF) << 8 | (lo & 0xFF));
    type = static_cast<std::uint8_t>(t);
    // Example: count 0x10 needs 11 + 32 = 43 characters before any line end.
    const std::size_t checksum_end = kShortestRecord + 2 * static_cast<std::size_t>(count);
    if (len < checksum_end) {
      Trace("HEX line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    if (!OnlyLineEnds(rec + checksum_end, rec + len)) {
      Trace("HEX line %lu: Characters after the checksum\n", line);
      return ERR_BAD_SREC_FILE;
    }
    return SUCCESS;
  }

  // The record's data bytes and checksum: each byte is stored at `dest` when
  // given, and `value` receives the first four as a big-endian number. The
  // bytes are stored before the checksum is known, as the S-record reader
  // does.
  ResultCode Payload(const char* rec, ulong line, std::uint8_t count, std::uint16_t offset, std::uint8_t type,
                     std::uint8_t* dest, std::uint32_t& value) const {
    // The header bytes count towards the checksum as well as the data bytes.
    std::uint32_t sum = count + (offset >> 8) + (offset & 0xFF) + type;
    std::uint16_t pairs = 0;
    const char* p = rec + kDataAt;
    value = 0;
    for (std::uint32_t i = 0; i < count; ++i, p += 2) {
      // A non-hex pair still adds its low byte; the OR of flags catches it after the loop.
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      if (dest != nullptr) dest[i] = static_cast<std::uint8_t>(b);
      // Only the last four bytes survive the shifts; value is read only for records of at most
      // four bytes.
      value = value << 8 | (b & 0xFF);
      sum += b & 0xFF;
    }
    const std::uint16_t checksum = HexPair(p);
    if (((pairs | checksum) & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + kDataAt, p + 2, line);
      return ERR_BAD_SREC_FILE;
    }
    // The two's complement: all bytes of a record, checksum included, add up to 0.
    if (((sum + checksum) & 0xFF) != 0) {
      // Example: ":0100000041BE" sums 0x01 + 0x41 = 0x42, plus 0xBE gives 0x100, low byte 0.
      Trace("HEX line %lu: Checksum mismatch in Intel HEX file\n", line);
      return ERR_BAD_SREC_CHECKSUM;
    }
    return SUCCESS;
  }

  ResultCode DataRecord(const char* rec, ulong line, std::uint8_t count, std::uint16_t offset) {
    std::uint8_t* dest = nullptr;
    // A data record with count 0 places nothing and opens no region, but its checksum is still
    // verified.
    if (count > 0) {
      // Segment addresses wrap inside the 64 KB segment, linear ones do
      // not; tools do not agree on a record that would wrap, so none is
      // taken.
      if (segmented_ && offset + count - 1u > 0xFFFFu) {
        Trace("HEX line %lu: Data beyond the end of its segment ! 0x%08lx\n", line,
              static_cast<ulong>(base_ + offset));
        return ERR_BAD_SREC_ADDR;
      }
      if (ResultCode rc = placer_.Place(base_ + offset, count, line, dest); rc != SUCCESS) return rc;
    }
    std::uint32_t unused = 0;
    return Payload(rec, line, count, offset, kData, dest, unused);
  }

  ImagePlacer placer_;
  // Refers to the caller's string, so the parser must not outlive it.
  const std::string& path_;
  // Linear mode with base 0 until an extended address record arrives, so early data lands in the
  // first 64 KB.
  std::uint32_t base_ = 0;
  bool segmented_ = false;
  bool end_of_file_seen_ = false;
};

}  // namespace

ResultCode ReadIntelHexFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                            bool range_check, bool allow_missing_end_record) {
  // Cleared first so regions of an earlier read never mix with this file's.
  target.region_count = 0;
  Trace("Loading Intel HEX file (RangeCheck=%s)\n", range_check ? "On" : "Off");
  Trace("File: %s\n", path.c_str());

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ERR_FILEIO;
  FileCloser closer(file);
  std::error_code error;
  // The size only feeds the trace line.
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  if (error) return ERR_FILEIO;
  Trace("Loading Intel HEX file (Size = %llu Bytes)...\n", static_cast<unsigned long long>(length));

  // Filled with 0xFF before parsing, so bytes no record writes read as erased flash.
  EraseWindows(target);

  HexParser parser(target, path);
  ulong line = 0;
  // line ends holding the last line number, which Finish reports.
  ResultCode rc = SplitRecords(file, ':', kIntelHexWorkingBuffer, parser, line);
  // Any failure of the split skips Finish and keeps its own code.
  if (rc == ERR_FILEIO) return rc;
  if (rc == SUCCESS) rc = parser.Finish(line, allow_missing_end_record);
  if (rc == SUCCESS) TraceImageRegions(target, "Intel HEX file");
  if (rc == SUCCESS && range_check) rc = CheckReservedRegions(reserved, target);
  return rc;
}

}  // namespace torvane
