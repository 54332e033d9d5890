#pragma once
// A log file that one writer owns while it is open: the exclusive advisory
// lock is taken before the file is emptied, so a second writer (another job,
// another process) finds it busy and leaves the running job's lines alone.
// Every Write goes straight to the operating system, so a line is in the
// file as soon as it is written and survives a killed or hung process.

#include <cstddef>
#include <string>

namespace torvane {

class LogFile {
 public:
  enum class OpenResult { kOpened, kBusy, kFailed };

  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates `path` or opens it, takes the exclusive lock without waiting and
  // only then empties it. kBusy: another writer holds the lock and the file
  // was not touched. kFailed: it cannot be created or opened for writing.
  // `error` is the system's reason when not kOpened.
  OpenResult OpenExclusive(const std::string& path, std::string* error);
  bool is_open() const;
  // Writes all of `data` at the end of what was written; false on a failure
  // of the system call.
  bool Write(const char* data, std::size_t size);
  // Releases the lock and closes the file.
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace torvane
