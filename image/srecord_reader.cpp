/*
 * ReadSRecordFile opens the file, erases the target windows and lets SplitRecords cut the file at
 * each 'S', handing every record to RecordParser::Record. A data record passes Header (count,
 * length, trailing characters, address), then ImagePlacer::Place gives it a destination, and its
 * bytes are decoded there and checksummed. Count and end records are checked in the same way, but
 * their data is not stored. Finish then decides whether the file counts as whole and lets the
 * placer close the region list, before the regions are traced and optionally checked against the
 * reserved ones.
 */
#include "image/srecord_reader.h"

#include <cstdio>

#include "image/hex_digits.h"
#include "image/image_placer.h"
#include "image/record_file.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

constexpr const char* kWhere = "SRE line";

class RecordParser : public RecordHandler {
 public:
  RecordParser(ImageBuffer& target, const std::string& path) : placer_(target, kWhere), path_(path) {}

  ResultCode Record(const char* rec, std::size_t len, ulong line) override {
    // A record that does not start with 'S' ends the read at once, so a large file of another kind
    // is not read on.
    if (rec[0] != 'S') {
      Trace("SRE line %lu: %s is not a valid S-Record file!\n", line, path_.c_str());
      return ERR_BAD_SREC_FILE;
    }
    const char type = len > 1 ? rec[1] : '\0';
    std::size_t addr_bytes;
    switch (type) {
      case '1': addr_bytes = 2; break;
      case '2': addr_bytes = 3; break;
      case '3': addr_bytes = 4; break;
      case '5':
      case '6':
        // The count of data records so far (tools that know no start
        // address write this instead of an end record).
        if (ResultCode rc = EndRecord(rec, len, line, type == '5' ? 2 : 3, &counted_records_); rc != SUCCESS) {
          return rc;
        }
        count_record_seen_ = true;
        Ignore(rec, len, line);
        return SUCCESS;
      case '7':
      case '8':
      case '9':
        // Gives the address width: S7 gives 4 bytes, S8 gives 3 and S9 gives 2.
        if (ResultCode rc = EndRecord(rec, len, line, static_cast<std::size_t>('7' + 4 - type)); rc != SUCCESS) {
          return rc;
        }
        end_record_seen_ = true;
        Ignore(rec, len, line);
        return SUCCESS;
      default:
        Ignore(rec, len, line);
        return SUCCESS;
    }
    // Only S1, S2 and S3 reach this point; every other case has returned.
    return DataRecord(rec, len, line, addr_bytes);
  }

  ResultCode Finish(ulong last_line, bool allow_missing_end_record) {
    if (!end_record_seen_) {
      // A count record that matches the data records read shows the file
      // whole as well as an end record would.
      const bool counted = count_record_seen_ && counted_records_ == data_records_;
      if (count_record_seen_ && !counted) {
        Trace("SRE line %lu: Count record says %lu data records, the file holds %lu\n", last_line,
              static_cast<ulong>(counted_records_), static_cast<ulong>(data_records_));
      }
      Trace("SRE line %lu: No end record (S7, S8 or S9) in %s%s\n", last_line, path_.c_str(),
            counted                    ? ": the count record matches, accepted"
            : allow_missing_end_record ? ": accepted"
                                       : "");
      // Accepted without an end record only through a matching count record or the caller's
      // allowance.
      if (!counted && !allow_missing_end_record) return ERR_BAD_SREC_FILE;
    }
    return placer_.Finish(last_line);
  }

 private:
  void Ignore(const char* rec, std::size_t len, ulong line) {
    // Builds no copy of the text when tracing is off.
    if (!TraceEnabled()) return;
    while (len > 0 && (rec[len - 1] == '\r' || rec[len - 1] == '\n')) --len;
    const std::string text(rec, len);
    Trace("SRE line %lu: IGNORING: %s\n", line, text.c_str());
  }

  // Count, address and the record's length: checked before the address is
  // used. Sets `count` and `address`.
  ResultCode Header(const char* rec, std::size_t len, ulong line, std::size_t addr_bytes, std::uint8_t& count,
                    std::uint32_t& address) const {
    if (len > kSRecordWorkingBuffer) {
      Trace("SRE line %lu: Record too long (%lu characters)\n", line, static_cast<ulong>(len));
      return ERR_BAD_SREC_FILE;
    }
    // Fewer than 4 characters cannot hold the type and the count pair.
    if (len < 4) {
      Trace("SRE line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    // HexPair returns the byte in its low 8 bits and sets kNotHex bits for a pair that is not hex.
    std::uint16_t pairs = HexPair(rec + 2);
    count = static_cast<std::uint8_t>(pairs);
    if ((pairs & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + 2, rec + 4, line);
      return ERR_BAD_SREC_FILE;
    }
    // The count must cover the address bytes and the checksum byte, so an S1 record needs at least
    // 3.
    if (count < addr_bytes + 1) {
      Trace("SRE line %lu: Record count too small: %u\n", line, static_cast<unsigned>(count));
      return ERR_BAD_SREC_FILE;
    }
    // Four characters for 'S', the type and the count, then two per counted byte: a count of 19
    // ends the checksum at character 42.
    const std::size_t checksum_end = 4 + 2 * static_cast<std::size_t>(count);
    if (len < checksum_end) {
      Trace("SRE line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    if (!OnlyLineEnds(rec + checksum_end, rec + len)) {
      Trace("SRE line %lu: Characters after the checksum\n", line);
      return ERR_BAD_SREC_FILE;
    }
    const char* p = rec + 4;
    address = 0;
    pairs = 0;
    // The address is built big-endian, and the flags are ORed so that a single test after the loop
    // finds any bad digit.
    for (std::size_t i = 0; i < addr_bytes; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      address = address << 8 | (b & 0xFF);
    }
    if ((pairs & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + 4, p, line);
      return ERR_BAD_SREC_FILE;
    }
    return SUCCESS;
  }

  // An end record is checked like a data record, so a file cut inside its last
  // line is not taken for a whole one; its address and any data are unused.
  // `address_out`, when given, receives the record's address field.
  ResultCode EndRecord(const char* rec, std::size_t len, ulong line, std::size_t addr_bytes,
                       std::uint32_t* address_out = nullptr) const {
    std::uint8_t count = 0;
    std::uint32_t address = 0;
    if (ResultCode rc = Header(rec, len, line, addr_bytes, count, address); rc != SUCCESS) return rc;
    if (address_out != nullptr) *address_out = address;
    // Unused upper address bytes are zero, so this sum holds for every address width.
    std::uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::uint16_t pairs = 0;
    const char* p = rec + 4 + 2 * addr_bytes;
    // Starting at addr_bytes + 1 runs the loop once per data byte, count - addr_bytes - 1 times.
    for (std::size_t i = addr_bytes + 1; i < count; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      sum += b & 0xFF;
    }
    const std::uint16_t checksum = HexPair(p);
    if (((pairs | checksum) & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + 4 + 2 * addr_bytes, p + 2, line);
      return ERR_BAD_SREC_FILE;
    }
    if (checksum != (~sum & 0xFF)) {
      Trace("SRE line %lu: Checksum mismatch in S-record file\n", line);
      return ERR_BAD_SREC_CHECKSUM;
    }
    return SUCCESS;
  }

  ResultCode DataRecord(const char* rec, std::size_t len, ulong line, std::size_t addr_bytes) {
    std::uint8_t count = 0;
    std::uint32_t address = 0;
    if (ResultCode rc = Header(rec, len, line, addr_bytes, count, address); rc != SUCCESS) return rc;
    const char* p = rec + 4 + 2 * addr_bytes;
    // This is zero when the count covers only the address and the checksum.
    const std::uint32_t data_bytes = count - static_cast<std::uint32_t>(addr_bytes) - 1;

    std::uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
                        (address & 0xFF);

    std::uint8_t* dest = nullptr;
    // An empty record reserves no space; dest stays null and the copy loop below does not run.
    if (data_bytes > 0) {
      if (ResultCode rc = placer_.Place(address, data_bytes, line, dest); rc != SUCCESS) return rc;
    }

    std::uint16_t pairs = 0;
    for (std::uint32_t i = 0; i < data_bytes; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      // Bytes are written before the checksum is tested, so after a checksum failure the window
      // still holds them.
      dest[i] = static_cast<std::uint8_t>(b);
      sum += b & 0xFF;
    }
    const std::uint16_t checksum = HexPair(p);
    if (((pairs | checksum) & kNotHex) != 0) {
      TraceNotHex(kWhere, rec, rec + 4 + 2 * addr_bytes, p + 2, line);
      return ERR_BAD_SREC_FILE;
    }
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum & 0xFF);
    if (checksum != expected) {
      Trace("SRE line %lu: Checksum mismatch in S-record file\n", line);
      return ERR_BAD_SREC_CHECKSUM;
    }
    // Only records that pass every check are counted, for comparison with a count record.
    ++data_records_;
    return SUCCESS;
  }

  ImagePlacer placer_;
  // Refers to the caller's string, which outlives the parser because the parser exists only inside
  // ReadSRecordFile.
  const std::string& path_;
  bool end_record_seen_ = false;
  bool count_record_seen_ = false;
  std::uint32_t counted_records_ = 0;
  std::uint32_t data_records_ = 0;
};

}  // namespace

ResultCode ReadSRecordFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                           bool range_check, bool allow_missing_end_record) {
  // Cleared first, so a read that fails before any record leaves no earlier regions behind.
  target.region_count = 0;
  Trace("Loading S-record file (RangeCheck=%s)\n", range_check ? "On" : "Off");
  Trace("File: %s\n", path.c_str());

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ERR_FILEIO;
  FileCloser closer(file);
  const long length = FileLength(file);
  if (length < 0) return ERR_FILEIO;
  Trace("Loading S-Record File(Size = %d Bytes)...\n", static_cast<int>(length));

  // Erased before parsing, so addresses no record covers read as 0xFF.
  EraseWindows(target);

  RecordParser parser(target, path);
  ulong line = 0;
  ResultCode rc = SplitRecords(file, 'S', kSRecordWorkingBuffer, parser, line);
  // A parse failure other than ERR_FILEIO skips Finish, the trace and the range check, and is
  // returned as it is.
  if (rc == ERR_FILEIO) return rc;
  if (rc == SUCCESS) rc = parser.Finish(line, allow_missing_end_record);
  if (rc == SUCCESS) TraceImageRegions(target, "S-record file");
  // The range check runs only once the whole file has been read and its regions are complete.
  if (rc == SUCCESS && range_check) rc = CheckReservedRegions(reserved, target);
  return rc;
}

ResultCode ReadFirmwareImage(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                             bool allow_missing_end_record) {
  const ResultCode rc = ReadSRecordFile(reserved, target, path, true, allow_missing_end_record);
  // A readable file without data records would give an empty region list, which is refused here.
  if (rc == SUCCESS && target.region_count == 0) {
    Trace("No data records in S-record file %s\n", path.c_str());
    return ERR_BAD_SREC_FILE;
  }
  return rc;
}

}  // namespace torvane
