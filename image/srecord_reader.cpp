#include "image/srecord_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "image/size_text.h"
#include "job/download_settings.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// Hex digit values; every other character reads as 0 and is left to the
// checksum to catch.
struct HexTable {
  std::uint8_t v[256]{};
  constexpr HexTable() {
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
};
constexpr HexTable kHex;

inline std::uint8_t HexByte(const char* p) {
  return static_cast<std::uint8_t>(kHex.v[static_cast<unsigned char>(p[0])] << 4 |
                                   kHex.v[static_cast<unsigned char>(p[1])]);
}

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& text, std::size_t& size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? std::ftell(f) : -1;
  ok = ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    size = static_cast<std::size_t>(length);
    text.reset(new (std::nothrow) char[size + 1]);
    ok = text != nullptr && std::fread(text.get(), 1, size, f) == size;
  }
  std::fclose(f);
  return ok;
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
    const std::uint8_t count = HexByte(rec + 2);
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
    for (std::size_t i = 0; i < addr_bytes; ++i, p += 2) address = address << 8 | HexByte(p);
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
      const std::uint8_t b = HexByte(p);
      dest[i] = b;
      sum += b;
    }
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum & 0xFF);
    if (HexByte(p) != expected) {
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

ResultCode CheckReserved(const DownloadSettings& settings, const ImageBuffer& target) {
  for (std::uint32_t r = 0; r < settings.reserved_count; ++r) {
    const MemRegion& res = settings.reserved[r];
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

ResultCode ReadSRecordFile(const DownloadSettings& settings, ImageBuffer& target, const std::string& path,
                           bool range_check) {
  target.region_count = 0;
  Trace("Loading S-record file (RangeCheck=%s)\n", range_check ? "On" : "Off");
  Trace("File: %s\n", path.c_str());

  std::unique_ptr<char[]> text;
  std::size_t size = 0;
  if (!ReadWholeFile(path, text, size)) return ERR_FILEIO;
  Trace("Loading S-Record File(Size = %d Bytes)...\n", static_cast<int>(size));

  for (std::uint32_t w = 0; w < target.window_count; ++w) {
    ImageWindow& win = target.windows[w];
    if (win.data) std::memset(win.data.get(), 0xFF, win.size());
  }

  RecordParser parser(target, path);
  ResultCode rc = SUCCESS;
  ulong line = 0;
  const char* p = text.get();
  const char* const end = p + size;
  // A record runs from an "S" up to the next "S": line ends belong to it.
  while (p < end && rc == SUCCESS) {
    const char* next = p + 1 < end ? static_cast<const char*>(std::memchr(p + 1, 'S', end - p - 1)) : nullptr;
    if (next == nullptr) next = end;
    rc = parser.Record(p, static_cast<std::size_t>(next - p), ++line);
    p = next;
  }

  if (rc == SUCCESS) rc = parser.Finish(line);
  if (rc == SUCCESS) TraceRegions(target);
  if (rc == SUCCESS && range_check) rc = CheckReserved(settings, target);
  return rc;
}

}  // namespace torvane
