// The card driver's device on Windows. Every request is one device control
// call with the record as its input buffer and no output buffer: the driver
// writes its answers into the record itself (and behind it, where the record
// says). The device is opened for overlapped I/O, so each call waits for its
// completion on the handle's own event.

#include <windows.h>

#include "tamarindll/wd_driver.h"

namespace tamarin {

namespace {

constexpr char kDevicePath[] = "\\\\.\\WINDRVR";

class WdDevice final : public WdDriver {
 public:
  ~WdDevice() override { Close(); }

  bool Open() override {
    Close();
    handle_ = CreateFileA(kDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) {
      Close();
      return false;
    }
    return true;
  }

  bool Control(std::uint32_t code, void* record, std::uint32_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    DWORD returned = 0;
    if (DeviceIoControl(handle_, code, record, size, nullptr, 0, &returned, &overlapped)) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(handle_, &overlapped, &returned, TRUE) != 0;
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (event_ != nullptr) CloseHandle(event_);
    handle_ = INVALID_HANDLE_VALUE;
    event_ = nullptr;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
};

}  // namespace

WdDriverFactory PlatformDriverFactory() {
  return [] { return std::make_unique<WdDevice>(); };
}

std::optional<WdDriverFactory> SysfsDriverFactory(const std::string&) { return std::nullopt; }

}  // namespace tamarin
