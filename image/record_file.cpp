#include "image/record_file.h"

#include <cstring>
#include <vector>

namespace torvane {

namespace {

// The file is read in pieces of this size; a record that runs past the end
// of a piece is carried over to the next.
constexpr std::size_t kReadChunk = 1u << 20;

}  // namespace

ResultCode SplitRecords(std::FILE* file, char marker, std::size_t longest, RecordHandler& handler,
                        unsigned long& lines) {
  ResultCode rc = SUCCESS;
  unsigned long line = 0;
  std::vector<char> buffer(kReadChunk);
  std::size_t have = 0;
  bool eof = false;
  for (;;) {
    // Without a next marker in the buffer the record is complete only at the end.
    const char* p = buffer.data();
    const char* const end = p + have;
    while (p < end) {
      const char* next =
          p + 1 < end ? static_cast<const char*>(std::memchr(p + 1, marker, static_cast<std::size_t>(end - p - 1)))
                      : nullptr;
      if (next == nullptr) {
        // Waiting for more of the file only helps a record that can still
        // turn out good: one that does not start with the marker, or that
        // is already longer than any record, fails now.
        const bool hopeless = *p != marker || static_cast<std::size_t>(end - p) > longest;
        if (!eof && !hopeless) break;
        next = end;
      }
      rc = handler.Record(p, static_cast<std::size_t>(next - p), ++line);
      if (rc != SUCCESS) break;
      p = next;
    }
    if (rc != SUCCESS || eof) break;
    have = static_cast<std::size_t>(end - p);
    std::memmove(buffer.data(), p, have);
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);
    const std::size_t got = std::fread(buffer.data() + have, 1, buffer.size() - have, file);
    if (got == 0) {
      if (std::ferror(file)) {
        lines = line;
        return ERR_FILEIO;
      }
      eof = true;
    }
    have += got;
  }
  lines = line;
  return rc;
}

long FileLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return length;
}

}  // namespace torvane
