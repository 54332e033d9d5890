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

bool ClearLineError(HANDLE port, COMSTAT* status) {
  DWORD errors = 0;
  COMSTAT ignored{};
  return ClearCommError(port, &errors, status ? status : &ignored) != 0;
}

TransferEnd TransferOverlapped(HANDLE port, HANDLE event, TransferDirection direction, void* buffer,
                               DWORD length, DWORD bound_ms, DWORD* done) {
  *done = 0;
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  // The count comes from the block, also when the transfer ends at once: the
  // count argument of an overlapped call is not to be relied on.
  const BOOL ended = direction == TransferDirection::kRead ? ReadFile(port, buffer, length, nullptr, &ov)
                                                           : WriteFile(port, buffer, length, nullptr, &ov);
  if (!ended && GetLastError() != ERROR_IO_PENDING) return TransferEnd::kRefused;
  bool timed_out = false;
  if (!ended && bound_ms != INFINITE && WaitForSingleObject(event, bound_ms) != WAIT_OBJECT_0) {
    CancelIoEx(port, &ov);
    timed_out = true;
  }
  // A waiting GetOverlappedResult returns only once the transfer has ended
  // (cancelled ones included), so the block is free afterwards.
  const BOOL ok = GetOverlappedResult(port, &ov, done, TRUE);
  if (timed_out) return TransferEnd::kTimedOut;
  return ok ? TransferEnd::kDone : TransferEnd::kFailed;
}

}  // namespace torvane
