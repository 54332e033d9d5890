#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/service_device.h"
#include "platform/text.h"
#include "platform/win32_comm.h"

namespace torvane {

namespace {

// How long a reader waits before it asks again after a character-event wait
// that failed, so that a port in a bad state is not asked in a tight loop.
constexpr DWORD kFailedWaitRetryMs = 50;

constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;

// The port is open for overlapped use, so every transfer and the character
// event wait go through an OVERLAPPED block of their own: the reader thread
// and the caller's writes run at the same time and must not share one.
class Win32ServiceDevice final : public ServiceDevice {
 public:
  Win32ServiceDevice(HANDLE handle, HANDLE write_event, HANDLE read_event, HANDLE comm_event,
                     HANDLE wake_event)
      : handle_(handle),
        write_event_(write_event),
        read_event_(read_event),
        comm_event_(comm_event),
        wake_event_(wake_event) {}

  ~Win32ServiceDevice() override {
    CloseOverlappedPort(handle_);
    CloseHandle(write_event_);
    CloseHandle(read_event_);
    CloseHandle(comm_event_);
    CloseHandle(wake_event_);
  }

  bool SetQueueSizes(std::uint32_t input_bytes, std::uint32_t output_bytes) override {
    return SetupComm(handle_, input_bytes, output_bytes) != 0;
  }

  bool SetLine(const SerialLineSettings& s) override {
    // Built from nothing: every field the service line does not name is zero.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    SetDcbLine(s, &dcb);
    dcb.fBinary = 1;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    if (!SetCommState(handle_, &dcb)) return false;
    // Reads take what is queued and return at once; the reader only reads
    // after the driver said how much there is.
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(handle_, &ct) != 0;
  }

  bool WatchReceivedCharacters() override { return SetCommMask(handle_, EV_RXCHAR) != 0; }

  Wait WaitForInput() override {
    if (WaitForSingleObject(wake_event_, 0) == WAIT_OBJECT_0) return Wait::kWoken;
    OVERLAPPED ov{};
    ov.hEvent = comm_event_;
    ResetEvent(comm_event_);
    DWORD mask = 0;
    if (!WaitCommEvent(handle_, &mask, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return FailedPause();
      HANDLE events[2] = {comm_event_, wake_event_};
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      DWORD ignored = 0;
      if (r != WAIT_OBJECT_0) {
        // Woken (or the wait itself failed): the pending event wait and the
        // mask it writes must be finished before they go out of scope.
        CancelIoEx(handle_, &ov);
        GetOverlappedResult(handle_, &ov, &ignored, TRUE);
        return r == WAIT_OBJECT_0 + 1 ? Wait::kWoken : FailedPause();
      }
      if (!GetOverlappedResult(handle_, &ov, &ignored, FALSE)) return FailedPause();
    }
    // A mask cleared by Wake ends the wait with no event bits.
    if (mask & EV_RXCHAR) return Wait::kInput;
    return WaitForSingleObject(wake_event_, 0) == WAIT_OBJECT_0 ? Wait::kWoken : Wait::kFailed;
  }

  void Wake() override {
    SetEvent(wake_event_);
    SetCommMask(handle_, 0);
  }

  std::size_t BytesQueued() override {
    COMSTAT status{};
    if (!ClearLineError(handle_, &status)) return 0;
    return status.cbInQue;
  }

  std::size_t ReadQueued(void* buffer, std::size_t max) override {
    if (max == 0) return 0;
    DWORD done = 0;
    // The bytes are queued, so the read ends at once.
    const TransferEnd end = TransferOverlapped(handle_, read_event_, TransferDirection::kRead, buffer,
                                               static_cast<DWORD>(max), INFINITE, &done);
    return end == TransferEnd::kDone ? done : 0;
  }

  WriteResult Write(const void* data, std::size_t length, std::size_t* written,
                    std::chrono::milliseconds bound) override {
    DWORD done = 0;
    const TransferEnd end = TransferOverlapped(handle_, write_event_, TransferDirection::kWrite,
                                               const_cast<void*>(data), static_cast<DWORD>(length),
                                               static_cast<DWORD>(bound.count()), &done);
    *written = done;
    switch (end) {
      case TransferEnd::kDone:
        // Ended short: the driver's own write time-out ran out.
        return done == length ? WriteResult::kDone : WriteResult::kTimedOut;
      case TransferEnd::kTimedOut:
        return WriteResult::kTimedOut;
      case TransferEnd::kRefused:
      case TransferEnd::kFailed:
        break;
    }
    return WriteResult::kFailed;
  }

  bool FlushOutput(std::chrono::milliseconds bound) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
    for (;;) {
      COMSTAT status{};
      if (!ClearLineError(handle_, &status)) return false;
      if (status.cbOutQue == 0) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      const DWORD left = static_cast<DWORD>(deadline - now);
      Sleep(std::clamp<DWORD>(status.cbOutQue / 4, 1, left));
    }
  }

  void ClearError() override { ClearLineError(handle_); }

 private:
  Wait FailedPause() {
    return WaitForSingleObject(wake_event_, kFailedWaitRetryMs) == WAIT_OBJECT_0 ? Wait::kWoken : Wait::kFailed;
  }

  HANDLE handle_;
  HANDLE write_event_;
  HANDLE read_event_;
  HANDLE comm_event_;
  HANDLE wake_event_;
};

}  // namespace

bool ServiceDeviceExists(const std::string& path) {
  if (path.empty()) return false;
  // The open itself says whether the device is there: the default-
  // configuration query knows only the names its drivers registered, which
  // leaves out COM10 and above on some systems. A port held elsewhere exists
  // all the same; the open that follows reports it as busy.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

std::unique_ptr<ServiceDevice> OpenServiceDevice(const std::string& path, unsigned com_number, int* os_error) {
  DWORD error = ERROR_SUCCESS;
  // The write block's event is the port's named one, "OVERLAPEVENT_<n>". A
  // port without a COM number gets an unnamed one: a shared name would make
  // every such port wait on one event.
  const std::string write_event_name = Format("OVERLAPEVENT_%u", com_number);
  HANDLE events[4] = {};
  bool made = true;
  for (int i = 0; i < 4 && made; ++i) {
    events[i] = CreateManualResetEvent(i == 0 && com_number != 0 ? write_event_name.c_str() : nullptr, &error);
    made = events[i] != nullptr;
  }
  HANDLE handle = made ? OpenOverlappedPort(path, &error) : INVALID_HANDLE_VALUE;
  if (os_error) *os_error = static_cast<int>(error);
  if (handle == INVALID_HANDLE_VALUE) {
    for (HANDLE e : events) {
      if (e) CloseHandle(e);
    }
    return nullptr;
  }
  return std::make_unique<Win32ServiceDevice>(handle, events[0], events[1], events[2], events[3]);
}

}  // namespace torvane
