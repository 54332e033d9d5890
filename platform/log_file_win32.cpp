/*
 * Opens or creates the log, shared for reading and writing, and locks its whole range without
 * waiting. Only then is the file cut to zero length. The handle holds the lock until Close.
 */
#include "platform/log_file.h"

#include <windows.h>

#include <cstdio>

namespace torvane {

namespace {

// Turns a system error code into the system's message, or into "system error N" when the system
// has no text for it.
std::string SystemText(DWORD code) {
  char text[256] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                     sizeof text, nullptr) == 0) {
    std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
  }
  return text;
}

}  // namespace

LogFile::OpenResult LogFile::OpenExclusive(const std::string& path, std::string* error) {
  Close();
  // OPEN_ALWAYS, not CREATE_ALWAYS: the file may belong to a running job
  // until the lock says not. Readers may look at a log while it grows.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = SystemText(GetLastError());
    return OpenResult::kFailed;
  }
  OVERLAPPED whole = {};
  // The offset is 0 from the zeroed OVERLAPPED, and the length is MAXDWORD in both halves, so the
  // lock covers the whole file, bytes written later included.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (error) *error = code == ERROR_LOCK_VIOLATION ? "in use by another job" : SystemText(code);
    return code == ERROR_LOCK_VIOLATION ? OpenResult::kBusy : OpenResult::kFailed;
  }
  // A fresh handle's file pointer is at the start, so setting the end of the file here empties it.
  if (!SetEndOfFile(h)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (error) *error = SystemText(code);
    return OpenResult::kFailed;
  }
  handle_ = h;
  return OpenResult::kOpened;
}

bool LogFile::is_open() const { return handle_ != nullptr; }

bool LogFile::Write(const char* data, std::size_t size) {
  if (handle_ == nullptr) return false;
  while (size > 0) {
    DWORD written = 0;
    // The size is passed as a DWORD; a call that writes nothing counts as a failure, so the loop
    // cannot spin.
    if (!WriteFile(static_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

void LogFile::Close() {
  if (handle_ == nullptr) return;
  // Closing the handle releases the lock.
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace torvane
