#include <windows.h>

#include <string>

#include "platform/serial_device.h"

namespace torvane {

namespace {

// Every transfer is overlapped and waited for here, so callers see blocking
// calls; each direction has its own manual-reset event.
class Win32SerialDevice final : public SerialDevice {
 public:
  Win32SerialDevice(HANDLE handle, HANDLE read_event, HANDLE write_event)
      : handle_(handle), read_event_(read_event), write_event_(write_event) {}
  ~Win32SerialDevice() override { Close(); }

  bool SetQueueSizes(std::uint32_t input_bytes, std::uint32_t output_bytes) override {
    return handle_ != INVALID_HANDLE_VALUE && SetupComm(handle_, input_bytes, output_bytes) != 0;
  }

  bool GetLineSettings(SerialLineSettings* s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (handle_ == INVALID_HANDLE_VALUE || !GetCommState(handle_, &dcb)) return false;
    s->baud = dcb.BaudRate;
    s->data_bits = dcb.ByteSize;
    s->parity = dcb.Parity;
    s->stop_bits = dcb.StopBits;
    s->parity_check = dcb.fParity != 0;
    s->dtr_on = dcb.fDtrControl == DTR_CONTROL_ENABLE;
    s->rts_on = dcb.fRtsControl == RTS_CONTROL_ENABLE;
    s->plain_line = false;
    return true;
  }

  bool SetLineSettings(const SerialLineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (handle_ == INVALID_HANDLE_VALUE || !GetCommState(handle_, &dcb)) return false;
    dcb.BaudRate = s.baud;
    dcb.ByteSize = s.data_bits;
    dcb.Parity = s.parity;
    dcb.StopBits = s.stop_bits;
    dcb.fParity = s.parity_check ? 1 : 0;
    dcb.fDtrControl = s.dtr_on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = s.rts_on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (s.plain_line) {
      dcb.fBinary = 1;
      dcb.fOutxCtsFlow = 0;
      dcb.fOutxDsrFlow = 0;
      dcb.fDsrSensitivity = 0;
      dcb.fTXContinueOnXoff = 0;
      dcb.fOutX = 0;
      dcb.fInX = 0;
      dcb.fErrorChar = 0;
      dcb.fNull = 0;
      dcb.fAbortOnError = 0;
      dcb.XonLim = 100;
      dcb.XoffLim = 100;
      dcb.XonChar = 0;
      dcb.XoffChar = 0;
      dcb.ErrorChar = 0;
      dcb.EofChar = 0;
      dcb.EvtChar = 0;
    }
    return SetCommState(handle_, &dcb) != 0;
  }

  bool SetTimeouts(const SerialTimeouts& t) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    COMMTIMEOUTS ct{};
    if (!GetCommTimeouts(handle_, &ct)) return false;
    if (t.read_mode == SerialTimeouts::ReadMode::kFirstByte) {
      // Interval and multiplier at MAXDWORD: return the queued bytes at once,
      // or wait up to the constant for the first one. With a zero constant
      // the read never waits.
      ct.ReadIntervalTimeout = MAXDWORD;
      ct.ReadTotalTimeoutMultiplier = t.read_ms ? MAXDWORD : 0;
      ct.ReadTotalTimeoutConstant = t.read_ms;
    } else {
      ct.ReadIntervalTimeout = 0;
      ct.ReadTotalTimeoutMultiplier = 0;
      ct.ReadTotalTimeoutConstant = t.read_ms;
    }
    ct.WriteTotalTimeoutMultiplier = 0;
    ct.WriteTotalTimeoutConstant = t.write_ms;
    return SetCommTimeouts(handle_, &ct) != 0;
  }

  void Purge(bool abort_pending, bool input, bool output) override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DWORD flags = 0;
    if (input) flags |= PURGE_RXCLEAR | (abort_pending ? PURGE_RXABORT : 0);
    if (output) flags |= PURGE_TXCLEAR | (abort_pending ? PURGE_TXABORT : 0);
    if (flags) PurgeComm(handle_, flags);
  }

  void ClearError() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(handle_, &errors, &status);
  }

  bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) override {
    return Transfer(true, buffer, length, count, failed);
  }

  bool Write(const void* data, std::size_t length, std::size_t* count, bool* failed) override {
    return Transfer(false, const_cast<void*>(data), length, count, failed);
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      SetCommMask(handle_, 0);
      PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    if (read_event_) CloseHandle(read_event_);
    if (write_event_) CloseHandle(write_event_);
    read_event_ = nullptr;
    write_event_ = nullptr;
  }

 private:
  bool Transfer(bool read, void* buffer, std::size_t length, std::size_t* count, bool* failed) {
    *count = 0;
    *failed = false;
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    ov.hEvent = read ? read_event_ : write_event_;
    ResetEvent(ov.hEvent);
    DWORD done = 0;
    const DWORD n = static_cast<DWORD>(length);
    const BOOL ok = read ? ReadFile(handle_, buffer, n, &done, &ov)
                         : WriteFile(handle_, buffer, n, &done, &ov);
    if (!ok) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      for (;;) {
        if (GetOverlappedResult(handle_, &ov, &done, TRUE)) break;
        if (GetLastError() == ERROR_IO_INCOMPLETE) {
          Sleep(0);
          continue;
        }
        *failed = true;
        break;
      }
    }
    *count = done;
    return true;
  }

  HANDLE handle_;
  HANDLE read_event_;
  HANDLE write_event_;
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, int* os_error) {
  auto fail = [os_error](DWORD error) -> std::unique_ptr<SerialDevice> {
    if (os_error) *os_error = static_cast<int>(error);
    return nullptr;
  };
  HANDLE read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!read_event) return fail(GetLastError());
  HANDLE write_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!write_event) {
    const DWORD error = GetLastError();
    CloseHandle(read_event);
    return fail(error);
  }
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(read_event);
    CloseHandle(write_event);
    return fail(error);
  }
  if (os_error) *os_error = 0;
  return std::make_unique<Win32SerialDevice>(handle, read_event, write_event);
}

std::string DefaultSerialDevicePath(unsigned com_number) {
  if (com_number == 0) return std::string();
  return "\\\\.\\COM" + std::to_string(com_number);
}

// The driver decides; any rate the console offers is passed through.
bool IsSupportedBaudRate(std::uint32_t baud) { return baud != 0; }

}  // namespace torvane
