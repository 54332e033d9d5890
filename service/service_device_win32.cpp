#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "service/service_device.h"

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
    SetCommMask(handle_, 0);
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(handle_);
    CloseHandle(write_event_);
    CloseHandle(read_event_);
    CloseHandle(comm_event_);
    CloseHandle(wake_event_);
  }

  bool SetQueueSizes(std::uint32_t input_bytes, std::uint32_t output_bytes) override {
    return SetupComm(handle_, input_bytes, output_bytes) != 0;
  }

  bool SetLine(const ServiceLineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = s.baud;
    dcb.fBinary = 1;
    dcb.fParity = s.parity != 0 ? 1 : 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    dcb.ByteSize = static_cast<BYTE>(s.byte_size);
    dcb.Parity = static_cast<BYTE>(s.parity);
    dcb.StopBits = static_cast<BYTE>(s.stop_bits);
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
        // Woken (or the wait itself failed): the pending event wait must be
        // finished before its OVERLAPPED block goes out of scope.
        CancelIo(handle_);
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
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return 0;
    return status.cbInQue;
  }

  std::size_t ReadQueued(void* buffer, std::size_t max) override {
    if (max == 0) return 0;
    OVERLAPPED ov{};
    ov.hEvent = read_event_;
    ResetEvent(read_event_);
    DWORD done = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(max), &done, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      // The bytes are queued, so the read completes at once.
      if (!GetOverlappedResult(handle_, &ov, &done, TRUE)) return 0;
    }
    return done;
  }

  WriteResult Write(const void* data, std::size_t length, std::size_t* written,
                    std::chrono::milliseconds bound) override {
    *written = 0;
    OVERLAPPED ov{};
    ov.hEvent = write_event_;
    ResetEvent(write_event_);
    DWORD done = 0;
    if (WriteFile(handle_, data, static_cast<DWORD>(length), &done, &ov)) {
      *written = done;
      return done == length ? WriteResult::kDone : WriteResult::kTimedOut;
    }
    if (GetLastError() != ERROR_IO_PENDING) return WriteResult::kFailed;
    const DWORD r = WaitForSingleObject(write_event_, static_cast<DWORD>(bound.count()));
    if (r != WAIT_OBJECT_0) CancelIo(handle_);
    const BOOL ok = GetOverlappedResult(handle_, &ov, &done, TRUE);
    *written = done;
    if (r != WAIT_OBJECT_0) return WriteResult::kTimedOut;
    return ok && done == length ? WriteResult::kDone : WriteResult::kFailed;
  }

  bool FlushOutput(std::chrono::milliseconds bound) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) return false;
      if (status.cbOutQue == 0) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      const DWORD left = static_cast<DWORD>(deadline - now);
      Sleep(std::clamp<DWORD>(status.cbOutQue / 4, 1, left));
    }
  }

  void ClearError() override {
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(handle_, &errors, &status);
  }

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

// "\\.\COM5" -> "COM5": the default-configuration query takes the plain name.
std::string PlainPortName(const std::string& path) {
  const std::string prefix = "\\\\.\\";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace

bool ServiceDeviceExists(const std::string& path) {
  if (path.empty()) return false;
  // Drivers may append data of their own to the configuration: retry with
  // the size the first call asks for.
  const std::string name = PlainPortName(path);
  std::vector<unsigned char> buffer(sizeof(COMMCONFIG));
  DWORD size = static_cast<DWORD>(buffer.size());
  if (GetDefaultCommConfigA(name.c_str(), reinterpret_cast<COMMCONFIG*>(buffer.data()), &size) != 0) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return false;
  buffer.resize(size);
  return GetDefaultCommConfigA(name.c_str(), reinterpret_cast<COMMCONFIG*>(buffer.data()), &size) != 0;
}

std::unique_ptr<ServiceDevice> OpenServiceDevice(const std::string& path, unsigned com_number, int* os_error) {
  auto fail = [os_error](DWORD error) -> std::unique_ptr<ServiceDevice> {
    if (os_error) *os_error = static_cast<int>(error);
    return nullptr;
  };
  HANDLE events[4] = {};
  // The write block's event is the port's named one, "OVERLAPEVENT_<n>".
  const std::string write_event_name = Format("OVERLAPEVENT_%u", com_number);
  events[0] = CreateEventA(nullptr, TRUE, FALSE, write_event_name.c_str());
  for (int i = 1; i < 4; ++i) events[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto close_events = [&events] {
    for (HANDLE e : events) {
      if (e) CloseHandle(e);
    }
  };
  for (HANDLE e : events) {
    if (!e) {
      const DWORD error = GetLastError();
      close_events();
      return fail(error);
    }
  }
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    close_events();
    return fail(error);
  }
  if (os_error) *os_error = 0;
  return std::make_unique<Win32ServiceDevice>(handle, events[0], events[1], events[2], events[3]);
}

}  // namespace torvane
