#include "image/srecord_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/size_text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// Byte value of every pair of characters: one lookup per data byte. Hex
// digits read without regard to case; every other character reads as 0 and is
// left to the checksum to catch.
class HexPairs {
 public:
  HexPairs() : table_(65536) {
    std::uint8_t digit[256] = {};
    for (int c = '0'; c <= '9'; ++c) digit[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) digit[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) digit[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int hi = 0; hi < 256; ++hi) {
      for (int lo = 0; lo < 256; ++lo) table_[static_cast<std::size_t>(hi << 8 | lo)] = static_cast<std::uint8_t>(digit[hi] << 4 | digit[lo]);
    }
  }
  std::uint8_t operator()(const char* p) const {
    return table_[static_cast<std::size_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]))];
  }

 private:
  std::vector<std::uint8_t> table_;
};

const HexPairs& Hex() {
  static const HexPairs table;
  return table;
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
  RecordParser(ImageBuffer& target, const std::string& path) : target_(target), path_(path), hex_(Hex()) {}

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
      default:
        Ignore(rec, len, line);
        return SUCCESS;
    }
    return DataRecord(rec, len, line, addr_bytes);
  }

  ResultCode Finish(ulong last_line) {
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

  ResultCode DataRecord(const char* rec, std::size_t len, ulong line, std::size_t addr_bytes) {
    if (len > kSRecordWorkingBuffer) {
      Trace("SRE line %lu: Record too long (%lu characters)\n", line, static_cast<ulong>(len));
      return ERR_BAD_SREC_FILE;
    }
    if (len < 4) {
      Trace("SRE line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }
    const std::uint8_t count = hex_(rec + 2);
    if (count < addr_bytes + 1) {
      Trace("SRE line %lu: Record count too small: %u\n", line, static_cast<unsigned>(count));
      return ERR_BAD_SREC_FILE;
    }
    if (len < 4 + 2 * static_cast<std::size_t>(count)) {
      Trace("SRE line %lu: Record shorter than its count\n", line);
      return ERR_BAD_SREC_FILE;
    }

    const char* p = rec + 4;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < addr_bytes; ++i, p += 2) address = address << 8 | hex_(p);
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

    for (std::uint32_t i = 0; i < data_bytes; ++i, p += 2) {
      const std::uint8_t b = hex_(p);
      dest[i] = b;
      sum += b;
    }
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum & 0xFF);
    if (hex_(p) != expected) {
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
  const HexPairs& hex_;
  std::uint32_t window_ = 0;
  OpenRegion region_;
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
                           bool range_check) {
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

  if (rc == SUCCESS) rc = parser.Finish(line);
  if (rc == SUCCESS) TraceRegions(target);
  if (rc == SUCCESS && range_check) rc = CheckReserved(reserved, target);
  return rc;
}

}  // namespace torvane
