#include "image/srecord_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/size_text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// Set in a pair's entry when either character is no hex digit, so that a
// record is checked by OR-ing its entries and testing once at the end.
constexpr std::uint16_t kNotHex = 0x100;

constexpr std::uint16_t HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint16_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint16_t>(c - 'a' + 10);
  return kNotHex;
}

// Byte value of every pair of characters: one lookup per data byte. Hex
// digits read without regard to case. Built at compile time: a table at a
// fixed address is not reloaded after every byte stored into the window.
constexpr std::array<std::uint16_t, 256> MakeHexDigits() {
  std::array<std::uint16_t, 256> digits{};
  for (int c = 0; c < 256; ++c) digits[static_cast<std::size_t>(c)] = HexDigitValue(c);
  return digits;
}

constexpr std::array<std::uint16_t, 256> kHexDigits = MakeHexDigits();

constexpr std::array<std::uint16_t, 65536> MakeHexPairs() {
  std::array<std::uint16_t, 65536> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint16_t>(((kHexDigits[i >> 8] & 0xF) << 4 | (kHexDigits[i & 0xFF] & 0xF)) |
                                          ((kHexDigits[i >> 8] | kHexDigits[i & 0xFF]) & kNotHex));
  }
  return table;
}

// Constant-initialised where the compiler's evaluation limit allows it,
// otherwise filled at start-up; either way a table at a fixed address.
const std::array<std::uint16_t, 65536> kHexPairs = MakeHexPairs();

// The byte in the low 8 bits, kNotHex when either character is no hex digit.
inline std::uint16_t HexPair(const char* p) {
  return kHexPairs[static_cast<std::size_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]))];
}

// Traces the first character of [from, to) that is no hex digit; `rec` is the
// record's start, so the column counts from its "S".
void TraceNotHex(const char* rec, const char* from, const char* to, unsigned long line) {
  const char* p = from;
  while (p < to && HexDigitValue(static_cast<unsigned char>(*p)) != kNotHex) ++p;
  if (p == to) return;
  Trace("SRE line %lu: Not a hex digit (0x%02x) at column %lu\n", line, static_cast<unsigned>(static_cast<unsigned char>(*p)),
        static_cast<unsigned long>(p - rec + 1));
}

// Line ends belong to the record text; anything else after the checksum is damage.
bool OnlyLineEnds(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != '\r' && *p != '\n') return false;
  }
  return true;
}

// The file is read in pieces of this size; a record that runs past the end
// of a piece is carried over to the next.
constexpr std::size_t kReadChunk = 1u << 20;

class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) : f_(f) {}
  ~FileCloser() {
    if (f_ != nullptr) std::fclose(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  std::FILE* f_;
};

long FileLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return length;
}

struct OpenRegion {
  bool open = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

ResultCode CloseRegion(ImageBuffer& target, const OpenRegion& region, ulong line) {
  const std::uint32_t k = AddRegion(region.start, region.end, target);
  if (k == kAddRegionFull) return ERR_TOO_MANY_RANGES;
  if (k != 0) {
    const MemRegion& a = target.regions[k - 1];
    const MemRegion& b = target.regions[k];
    Trace("SRE line %lu: Overlapping address ranges: 0x%08lx-0x%08lx, 0x%08lx-0x%08lx!\n", line,
          static_cast<ulong>(a.start), static_cast<ulong>(a.end), static_cast<ulong>(b.start),
          static_cast<ulong>(b.end));
    return ERR_BAD_SREC_ADDR;
  }
  return SUCCESS;
}

class RecordParser {
 public:
  RecordParser(ImageBuffer& target, const std::string& path) : target_(target), path_(path) {}

  // Handles one record [rec, rec + len); `line` is its 1-based number.
  ResultCode Record(const char* rec, std::size_t len, ulong line) {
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
      case '7':
      case '8':
      case '9':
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
    return DataRecord(rec, len, line, addr_bytes);
  }

  ResultCode Finish(ulong last_line, bool allow_missing_end_record) {
    if (!end_record_seen_) {
      Trace("SRE line %lu: No end record (S7, S8 or S9) in %s%s\n", last_line, path_.c_str(),
            allow_missing_end_record ? ": accepted" : "");
      if (!allow_missing_end_record) return ERR_BAD_SREC_FILE;
    }
    if (!region_.open) return SUCCESS;
    return CloseRegion(target_, region_, last_line);
  }

 private:
  void Ignore(const char* rec, std::size_t len, ulong line) {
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
    if (len < 4) {
      Trace("SRE line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    std::uint16_t pairs = HexPair(rec + 2);
    count = static_cast<std::uint8_t>(pairs);
    if ((pairs & kNotHex) != 0) {
      TraceNotHex(rec, rec + 2, rec + 4, line);
      return ERR_BAD_SREC_FILE;
    }
    if (count < addr_bytes + 1) {
      Trace("SRE line %lu: Record count too small: %u\n", line, static_cast<unsigned>(count));
      return ERR_BAD_SREC_FILE;
    }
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
    for (std::size_t i = 0; i < addr_bytes; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      address = address << 8 | (b & 0xFF);
    }
    if ((pairs & kNotHex) != 0) {
      TraceNotHex(rec, rec + 4, p, line);
      return ERR_BAD_SREC_FILE;
    }
    return SUCCESS;
  }

  // An end record is checked like a data record, so a file cut inside its last
  // line is not taken for a whole one; its address and any data are unused.
  ResultCode EndRecord(const char* rec, std::size_t len, ulong line, std::size_t addr_bytes) const {
    std::uint8_t count = 0;
    std::uint32_t address = 0;
    if (ResultCode rc = Header(rec, len, line, addr_bytes, count, address); rc != SUCCESS) return rc;
    std::uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::uint16_t pairs = 0;
    const char* p = rec + 4 + 2 * addr_bytes;
    for (std::size_t i = addr_bytes + 1; i < count; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      sum += b & 0xFF;
    }
    const std::uint16_t checksum = HexPair(p);
    if (((pairs | checksum) & kNotHex) != 0) {
      TraceNotHex(rec, rec + 4 + 2 * addr_bytes, p + 2, line);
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
    const std::uint32_t data_bytes = count - static_cast<std::uint32_t>(addr_bytes) - 1;

    std::uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
                        (address & 0xFF);

    std::uint8_t* dest = nullptr;
    if (data_bytes > 0) {
      if (!target_.windows[window_].Contains(address) || !target_.windows[window_].data) {
        const int w = FindAllocatedWindow(address);
        if (w < 0) {
          Trace("SRE line %lu: Address outside buffers ! 0x%08lx\n", line, static_cast<ulong>(address));
          return ERR_BAD_SREC_ADDR;
        }
        window_ = static_cast<std::uint32_t>(w);
      }
      const ImageWindow& win = target_.windows[window_];
      const std::uint64_t last = static_cast<std::uint64_t>(address) + data_bytes - 1;
      if (last > win.end) {
        Trace("SRE line %lu: Data beyond the end of buffer ! 0x%08lx\n", line, static_cast<ulong>(last));
        return ERR_BAD_SREC_ADDR;
      }

      if (!region_.open) {
        region_.open = true;
        region_.start = address;
      } else if (region_.end == 0xFFFFFFFFu || address != region_.end + 1) {
        if (ResultCode rc = CloseRegion(target_, region_, line); rc != SUCCESS) return rc;
        region_.start = address;
        if (target_.region_count >= kMaxImageRegions) return ERR_TOO_MANY_RANGES;
      }
      region_.end = static_cast<std::uint32_t>(last);
      dest = win.data.get() + (address - win.start);
    }

    std::uint16_t pairs = 0;
    for (std::uint32_t i = 0; i < data_bytes; ++i, p += 2) {
      const std::uint16_t b = HexPair(p);
      pairs |= b;
      dest[i] = static_cast<std::uint8_t>(b);
      sum += b & 0xFF;
    }
    const std::uint16_t checksum = HexPair(p);
    if (((pairs | checksum) & kNotHex) != 0) {
      TraceNotHex(rec, rec + 4 + 2 * addr_bytes, p + 2, line);
      return ERR_BAD_SREC_FILE;
    }
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum & 0xFF);
    if (checksum != expected) {
      Trace("SRE line %lu: Checksum mismatch in S-record file\n", line);
      return ERR_BAD_SREC_CHECKSUM;
    }
    return SUCCESS;
  }

  int FindAllocatedWindow(std::uint32_t address) const {
    for (std::uint32_t w = 0; w < target_.window_count; ++w) {
      if (target_.windows[w].Contains(address) && target_.windows[w].data) return static_cast<int>(w);
    }
    return -1;
  }

  ImageBuffer& target_;
  const std::string& path_;
  std::uint32_t window_ = 0;
  OpenRegion region_;
  bool end_record_seen_ = false;
};

void TraceRegions(const ImageBuffer& target) {
  if (target.region_count == 1) {
    Trace("There is 1 memory region in the S-record file:\n");
  } else {
    Trace("There are %u memory regions in the S-record file:\n", static_cast<unsigned>(target.region_count));
  }
  for (std::uint32_t i = 0; i < target.region_count; ++i) {
    const MemRegion& r = target.regions[i];
    Trace("\t\t%2d: 0x%08lx - 0x%08lx = %10lu Bytes\n", static_cast<int>(i + 1), static_cast<ulong>(r.start),
          static_cast<ulong>(r.end), static_cast<ulong>(RegionSize(r)));
  }
}

ResultCode CheckReserved(std::span<const MemRegion> reserved, const ImageBuffer& target) {
  for (const MemRegion& res : reserved) {
    for (std::uint32_t i = 0; i < target.region_count; ++i) {
      const MemRegion& img = target.regions[i];
      if (RegionsIntersect(res, img)) {
        Trace("Attempt to write to reserved region 0x%lx - 0x%lx (0x%lx - 0x%lx)\n", static_cast<ulong>(res.start),
              static_cast<ulong>(res.end), static_cast<ulong>(img.start), static_cast<ulong>(img.end));
        return ERR_BAD_SREC_ADDR;
      }
    }
  }
  return SUCCESS;
}

}  // namespace

ResultCode ReadSRecordFile(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                           bool range_check, bool allow_missing_end_record) {
  target.region_count = 0;
  Trace("Loading S-record file (RangeCheck=%s)\n", range_check ? "On" : "Off");
  Trace("File: %s\n", path.c_str());

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ERR_FILEIO;
  FileCloser closer(file);
  const long length = FileLength(file);
  if (length < 0) return ERR_FILEIO;
  Trace("Loading S-Record File(Size = %d Bytes)...\n", static_cast<int>(length));

  for (std::uint32_t w = 0; w < target.window_count; ++w) {
    ImageWindow& win = target.windows[w];
    if (win.data) std::memset(win.data.get(), 0xFF, win.size());
  }

  RecordParser parser(target, path);
  ResultCode rc = SUCCESS;
  ulong line = 0;
  std::vector<char> buffer(kReadChunk);
  std::size_t have = 0;
  bool eof = false;
  for (;;) {
    // A record runs from an "S" up to the next "S": line ends belong to it.
    // Without a next "S" in the buffer the record is complete only at the end.
    const char* p = buffer.data();
    const char* const end = p + have;
    while (p < end) {
      const char* next = p + 1 < end ? static_cast<const char*>(std::memchr(p + 1, 'S', end - p - 1)) : nullptr;
      if (next == nullptr) {
        if (!eof) break;
        next = end;
      }
      rc = parser.Record(p, static_cast<std::size_t>(next - p), ++line);
      if (rc != SUCCESS) break;
      p = next;
    }
    if (rc != SUCCESS || eof) break;
    have = static_cast<std::size_t>(end - p);
    std::memmove(buffer.data(), p, have);
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);
    const std::size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, file);
    if (got == 0) {
      if (std::ferror(file)) return ERR_FILEIO;
      eof = true;
    }
    have += got;
  }

  if (rc == SUCCESS) rc = parser.Finish(line, allow_missing_end_record);
  if (rc == SUCCESS) TraceRegions(target);
  if (rc == SUCCESS && range_check) rc = CheckReserved(reserved, target);
  return rc;
}

ResultCode ReadFirmwareImage(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                             bool allow_missing_end_record) {
  const ResultCode rc = ReadSRecordFile(reserved, target, path, true, allow_missing_end_record);
  if (rc == SUCCESS && target.region_count == 0) {
    Trace("No data records in S-record file %s\n", path.c_str());
    return ERR_BAD_SREC_FILE;
  }
  return rc;
}

}  // namespace torvane
