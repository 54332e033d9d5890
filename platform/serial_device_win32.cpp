#include <windows.h>

#include <string>

#include "platform/serial_device.h"
#include "platform/win32_comm.h"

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
    SetDcbLine(s, &dcb);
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
    if (!SetCommTimeouts(handle_, &ct)) return false;
    timeouts_ = t;
    return true;
  }

  void Purge(bool abort_pending, bool input, bool output) override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DWORD flags = 0;
    if (input) flags |= PURGE_RXCLEAR | (abort_pending ? PURGE_RXABORT : 0);
    if (output) flags |= PURGE_TXCLEAR | (abort_pending ? PURGE_TXABORT : 0);
    if (flags) PurgeComm(handle_, flags);
  }

  void ClearError() override {
    DWORD error = ERROR_SUCCESS;
    if (handle_ != INVALID_HANDLE_VALUE && !ClearLineError(handle_, nullptr, &error)) NoteGone(error);
  }

  bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) override {
    return Transfer(TransferDirection::kRead, buffer, length, count, failed);
  }

  bool Write(const void* data, std::size_t length, std::size_t* count, bool* failed) override {
    return Transfer(TransferDirection::kWrite, const_cast<void*>(data), length, count, failed);
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseOverlappedPort(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (read_event_) CloseHandle(read_event_);
    if (write_event_) CloseHandle(write_event_);
    read_event_ = nullptr;
    write_event_ = nullptr;
  }

  bool Gone() const override { return gone_; }
  std::string GoneReason() const override { return gone_reason_; }

 private:
  // The port's time-outs end the transfer; the wait has no bound of its own.
  bool Transfer(TransferDirection direction, void* buffer, std::size_t length, std::size_t* count,
                bool* failed) {
    *count = 0;
    *failed = false;
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    HANDLE event = direction == TransferDirection::kRead ? read_event_ : write_event_;
    DWORD done = 0;
    DWORD error = ERROR_SUCCESS;
    const TransferEnd end =
        TransferOverlapped(handle_, event, direction, buffer, static_cast<DWORD>(length), INFINITE, &done, &error);
    if (end != TransferEnd::kDone) {
      NoteGone(error);
      if (gone_ && direction == TransferDirection::kRead) WaitOutRead();
    }
    if (end == TransferEnd::kRefused) return false;
    *failed = end != TransferEnd::kDone;
    *count = done;
    return true;
  }

  // An error that means the device is no more: true, and remembered with
  // the system's text.
  bool NoteGone(DWORD error) {
    if (!IsDeviceGoneError(error)) return false;
    if (!gone_) gone_reason_ = SystemErrorText(error);
    gone_ = true;
    return true;
  }

  // A dead line still ends a read only at its time-out, as a silent one would
  // (the driver fails it at once): callers that read in a loop until their
  // own deadline then wait instead of spinning. Those that can end early ask
  // Gone().
  void WaitOutRead() const {
    const bool unlimited = timeouts_.read_mode == SerialTimeouts::ReadMode::kTotal && timeouts_.read_ms == 0;
    if (!unlimited) Sleep(timeouts_.read_ms);
  }

  HANDLE handle_;
  HANDLE read_event_;
  HANDLE write_event_;
  SerialTimeouts timeouts_;
  bool gone_ = false;
  std::string gone_reason_;
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, int* os_error) {
  DWORD error = ERROR_SUCCESS;
  HANDLE read_event = CreateManualResetEvent(nullptr, &error);
  HANDLE write_event = read_event ? CreateManualResetEvent(nullptr, &error) : nullptr;
  HANDLE handle = write_event ? OpenOverlappedPort(path, &error) : INVALID_HANDLE_VALUE;
  if (os_error) *os_error = static_cast<int>(error);
  if (handle == INVALID_HANDLE_VALUE) {
    if (read_event) CloseHandle(read_event);
    if (write_event) CloseHandle(write_event);
    return nullptr;
  }
  return std::make_unique<Win32SerialDevice>(handle, read_event, write_event);
}

std::string SerialOpenErrorText(int os_error) {
  // A COM port opens without sharing: another holder makes it "access denied".
  if (os_error == ERROR_ACCESS_DENIED || os_error == ERROR_SHARING_VIOLATION) return "in use by another program";
  return SystemErrorText(static_cast<DWORD>(os_error));
}

std::string DefaultSerialDevicePath(unsigned com_number) {
  if (com_number == 0) return std::string();
  return "\\\\.\\COM" + std::to_string(com_number);
}

// The driver decides; any rate the console offers is passed through.
bool IsSupportedBaudRate(std::uint32_t baud) { return baud != 0; }

}  // namespace torvane
