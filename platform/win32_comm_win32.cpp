#include "platform/win32_comm.h"

namespace torvane {

HANDLE OpenOverlappedPort(const std::string& path, DWORD* error) {
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  *error = port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  return port;
}

HANDLE CreateManualResetEvent(const char* name, DWORD* error) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
  *error = event ? ERROR_SUCCESS : GetLastError();
  return event;
}

void CloseOverlappedPort(HANDLE port) {
  SetCommMask(port, 0);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  CloseHandle(port);
}

void SetDcbLine(const SerialLineSettings& line, DCB* dcb) {
  dcb->BaudRate = line.baud;
  dcb->ByteSize = line.data_bits;
  dcb->Parity = line.parity;
  dcb->StopBits = line.stop_bits;
  dcb->fParity = line.parity_check ? 1 : 0;
  dcb->fDtrControl = line.dtr_on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb->fRtsControl = line.rts_on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

bool IsDeviceGoneError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:          // the device object has been removed
    case ERROR_ACCESS_DENIED:           // FTDI's driver, once its adapter is unplugged
    case ERROR_NOT_READY:               // the line's terminal hung up under Wine (EIO)
    case ERROR_BAD_COMMAND:             // the class driver, once its adapter is unplugged
    case ERROR_GEN_FAILURE:             // a USB serial driver whose device stopped answering
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    // ERROR_OPERATION_ABORTED is what an unplug does to a transfer in flight,
    // but also what a purge or a cancel does to one on a line still there: the
    // line error request that follows a failed transfer tells the two apart.
    default:
      return false;
  }
}

std::string SystemErrorText(DWORD error) {
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                        text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

bool ClearLineError(HANDLE port, COMSTAT* status, DWORD* error) {
  DWORD errors = 0;
  COMSTAT ignored{};
  const bool cleared = ClearCommError(port, &errors, status ? status : &ignored) != 0;
  if (error) *error = cleared ? ERROR_SUCCESS : GetLastError();
  return cleared;
}

TransferEnd TransferOverlapped(HANDLE port, HANDLE event, TransferDirection direction, void* buffer,
                               DWORD length, DWORD bound_ms, DWORD* done, DWORD* error) {
  *done = 0;
  if (error) *error = ERROR_SUCCESS;
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  // The count comes from the block, also when the transfer ends at once: the
  // count argument of an overlapped call is not to be relied on.
  const BOOL ended = direction == TransferDirection::kRead ? ReadFile(port, buffer, length, nullptr, &ov)
                                                           : WriteFile(port, buffer, length, nullptr, &ov);
  if (!ended && GetLastError() != ERROR_IO_PENDING) {
    if (error) *error = GetLastError();
    return TransferEnd::kRefused;
  }
  bool timed_out = false;
  if (!ended && bound_ms != INFINITE && WaitForSingleObject(event, bound_ms) != WAIT_OBJECT_0) {
    CancelIoEx(port, &ov);
    timed_out = true;
  }
  // A waiting GetOverlappedResult returns only once the transfer has ended
  // (cancelled ones included), so the block is free afterwards.
  const BOOL ok = GetOverlappedResult(port, &ov, done, TRUE);
  if (!ok && error) *error = GetLastError();
  if (timed_out) return TransferEnd::kTimedOut;
  return ok ? TransferEnd::kDone : TransferEnd::kFailed;
}

}  // namespace torvane
