/*
 * Opens the log without truncating it and takes a non-blocking flock, and only then truncates, so
 * a file that is busy keeps its contents. The descriptor holds the lock until Close.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvane {

LogFile::OpenResult LogFile::OpenExclusive(const std::string& path, std::string* error) {
  Close();
  // No O_TRUNC: the file may belong to a running job until the lock says not.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return OpenResult::kFailed;
  }
  int rc;
  // The call is retried only when a signal interrupted it; any other failure falls through to the
  // checks below.
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int saved = errno;
    close(fd);
    // errno is saved before close, which may change it; EWOULDBLOCK means another holder and is
    // reported as kBusy.
    if (error) *error = saved == EWOULDBLOCK ? "in use by another job" : std::strerror(saved);
    return saved == EWOULDBLOCK ? OpenResult::kBusy : OpenResult::kFailed;
  }
  if (ftruncate(fd, 0) != 0) {
    const int saved = errno;
    close(fd);
    if (error) *error = std::strerror(saved);
    return OpenResult::kFailed;
  }
  fd_ = fd;
  return OpenResult::kOpened;
}

bool LogFile::is_open() const { return fd_ >= 0; }

bool LogFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop moves on by each count; a zero count
    // counts as a failure so the loop cannot spin.
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void LogFile::Close() {
  if (fd_ < 0) return;
  // Closing the last descriptor releases the lock.
  close(fd_);
  fd_ = -1;
}

}  // namespace torvane
