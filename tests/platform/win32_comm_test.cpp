// The Win32 serial layer's reading of the system's errors: which of them mean
// the device is gone, and the texts the port logs show. Windows only (the
// Windows build runs it under Wine).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/serial_device.h"
#include "platform/win32_comm.h"

namespace torvane {
namespace {

TEST(Win32CommTest, OnlyErrorsOfAVanishedDeviceMeanGone) {
  struct Case {
    DWORD error;
    bool gone;
  };
  const Case cases[] = {
      // What unplugged adapters' drivers (and Wine, for a hung-up terminal)
      // fail transfers and line requests with.
      {ERROR_BAD_COMMAND, true},
      {ERROR_ACCESS_DENIED, true},
      {ERROR_GEN_FAILURE, true},
      {ERROR_FILE_NOT_FOUND, true},
      {ERROR_DEVICE_NOT_CONNECTED, true},
      {ERROR_DEVICE_REMOVED, true},
      {ERROR_DEV_NOT_EXIST, true},
      {ERROR_NOT_READY, true},
      // A line still there: a time-out (Wine's overlapped read), our own
      // purge or cancel, a request the driver merely refused.
      {ERROR_SUCCESS, false},
      {ERROR_TIMEOUT, false},
      {ERROR_SEM_TIMEOUT, false},
      {ERROR_COUNTER_TIMEOUT, false},
      {ERROR_OPERATION_ABORTED, false},
      {ERROR_IO_PENDING, false},
      {ERROR_INVALID_PARAMETER, false},
      {ERROR_INVALID_HANDLE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDeviceGoneError(c.error), c.gone) << "error " << c.error;
}

TEST(Win32CommTest, SystemErrorTextIsOneLineWithoutFullStop) {
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_NOT_READY, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE}) {
    const std::string text = SystemErrorText(error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_EQ(text.find("system error"), std::string::npos) << text;
  }
  EXPECT_EQ(SystemErrorText(0x2FFFFFFFu), "system error 805306367");
}

// What the worker puts after "Cannot open <port>: ": the system's text for
// the open's error, or the operator's words for a port another program holds.
TEST(Win32CommTest, PortThatCannotBeOpenedGivesTheSystemsReason) {
  int os_error = 0;
  EXPECT_EQ(OpenSerialDevice("\\\\.\\COM249", &os_error), nullptr);
  ASSERT_NE(os_error, 0);
  EXPECT_EQ(SerialOpenErrorText(os_error), SystemErrorText(static_cast<DWORD>(os_error)));
  EXPECT_EQ(SerialOpenErrorText(ERROR_SHARING_VIOLATION), "in use by another program");
  EXPECT_EQ(SerialOpenErrorText(ERROR_FILE_NOT_FOUND), SystemErrorText(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace torvane

#endif  // _WIN32
