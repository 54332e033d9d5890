#pragma once
// What the Win32 download and service devices share: opening a port for
// overlapped I/O, the line fields of its device control block, overlapped
// transfers waited for to their end, the line's error state, and release.
// Included by *_win32.cpp files only.

#include <windows.h>

#include <string>

#include "platform/serial_device.h"

namespace torvane {

// Opens `path` for reading and writing, without sharing, as an existing
// device, for overlapped I/O. INVALID_HANDLE_VALUE with `*error` set when it
// cannot be opened.
HANDLE OpenOverlappedPort(const std::string& path, DWORD* error);

// A manual-reset event, not signalled; `name` null for an unnamed one. Null
// with `*error` set when it cannot be created.
HANDLE CreateManualResetEvent(const char* name, DWORD* error);

// Stops event reporting, aborts and clears both directions, closes `port`.
void CloseOverlappedPort(HANDLE port);

// Writes the rate, data bits, parity, stop bits, parity checking, DTR and RTS
// of `line` into `dcb`; every other field stays as it is.
void SetDcbLine(const SerialLineSettings& line, DCB* dcb);

// True when `error`, from a transfer or a line request on a port that was
// open, means the device itself is no more (an unplugged USB adapter, a
// driver that removed it), not a transfer that failed on a line still there.
bool IsDeviceGoneError(DWORD error);

// The system's text for `error` on one line, without a closing full stop.
std::string SystemErrorText(DWORD error);

// Clears a latched line error so that later transfers are not refused;
// `status` (optional) receives the queue counts. False when the driver
// refused the request, with its error in `*error` (optional).
bool ClearLineError(HANDLE port, COMSTAT* status = nullptr, DWORD* error = nullptr);

enum class TransferEnd {
  kRefused,   // the driver did not take the transfer
  kDone,      // ended by the driver (the port's time-outs may have cut it short)
  kFailed,    // ended by the driver with an error
  kTimedOut,  // not ended within the caller's bound, then cancelled
};
enum class TransferDirection { kRead, kWrite };

// Starts a ReadFile or WriteFile of `length` bytes on `port` with the
// manual-reset `event` and waits for its end: at most `bound_ms`, or, with
// INFINITE, until the driver ends it as the port's time-outs say. `*done` is
// the count the driver reported; `*error` (optional) the system's error when
// the transfer was refused or failed, else ERROR_SUCCESS. The transfer has
// always ended when this returns, so its buffer and block are the caller's
// again.
TransferEnd TransferOverlapped(HANDLE port, HANDLE event, TransferDirection direction, void* buffer,
                               DWORD length, DWORD bound_ms, DWORD* done, DWORD* error = nullptr);

}  // namespace torvane
