#pragma once
// Text image files (S-records, Intel HEX) cut into records without reading
// the whole file: a record starts at its format's marker character and runs
// up to the next marker or the end of the file, so line ends belong to the
// record before them and are never looked for.

#include <cstddef>
#include <cstdio>

#include "image/result_code.h"

namespace torvane {

class RecordHandler {
 public:
  virtual ~RecordHandler() = default;
  // One record [rec, rec + len), len >= 1; `line` is its 1-based number.
  // Anything but SUCCESS ends the file.
  virtual ResultCode Record(const char* rec, std::size_t len, unsigned long line) = 0;
};

// Reads `file` in pieces and hands every record to `handler` in file order,
// up to the first one it refuses. A record that does not start with
// `marker`, or is already longer than `longest` characters, is handed over
// as soon as it is seen rather than read to its end: a large file of
// something else is refused at its first line, and the memory taken stays
// bounded whatever the file. `lines` receives the number of the last record
// handed over (0 for an empty file). Returns the handler's result, or
// ERR_FILEIO when the file stops reading.
ResultCode SplitRecords(std::FILE* file, char marker, std::size_t longest, RecordHandler& handler,
                        unsigned long& lines);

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

// The file's length, its position left at the start; -1 when it cannot be told.
long FileLength(std::FILE* f);

}  // namespace torvane
