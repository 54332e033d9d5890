#pragma once
// The open device under one service port: a serial device that a reader
// thread of its own drains while its owner writes, implemented once per
// platform (service_device_posix.cpp on termios and poll(),
// service_device_win32.cpp on the Windows communications interface). The
// reader blocks in WaitForInput; the owner ends that wait from another thread
// with Wake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace torvane {

class ServiceDevice {
 public:
  enum class Wait {
    kInput,   // bytes are queued in the driver
    kWoken,   // Wake was called
    kFailed,  // nothing to read (a line error, a far end that has gone); try again
  };
  enum class WriteResult { kDone, kTimedOut, kFailed };

  virtual ~ServiceDevice() = default;

  // Driver queue sizes; where the platform's queues are fixed this succeeds
  // without doing anything.
  virtual bool SetQueueSizes(std::uint32_t input_bytes, std::uint32_t output_bytes) = 0;
  // Sets the line up from nothing: binary, the rate, data bits, parity, stop
  // bits, parity checking and modem-control lines of `settings`, no handshake
  // of any kind. False when the driver refuses the settings (baud rate, byte
  // size).
  virtual bool SetLine(const SerialLineSettings& settings) = 0;
  // From now on WaitForInput reports received characters.
  virtual bool WatchReceivedCharacters() = 0;

  // Blocks until bytes are queued or Wake is called. A line that cannot
  // deliver anything (hung up) is reported as kFailed no more often than
  // every few tens of milliseconds, so a caller that loops does not spin.
  virtual Wait WaitForInput() = 0;
  // Ends the current and every later WaitForInput with kWoken. Safe from any
  // thread.
  virtual void Wake() = 0;

  // Bytes the driver holds for reading now.
  virtual std::size_t BytesQueued() = 0;
  // Takes up to `max` queued bytes without waiting; returns the count taken.
  virtual std::size_t ReadQueued(void* buffer, std::size_t max) = 0;

  // Sends `length` bytes, waiting at most `bound` for the driver to take
  // them; `*written` is what it took.
  virtual WriteResult Write(const void* data, std::size_t length, std::size_t* written,
                            std::chrono::milliseconds bound) = 0;
  // Waits (at most `bound`) until the queued output has left; false when it
  // did not.
  virtual bool FlushOutput(std::chrono::milliseconds bound) = 0;
  // Clears a latched line error so that later transfers are not refused.
  virtual void ClearError() = 0;
};

// True when the system has a serial device at `path` (the port map's answer
// for the COM number).
bool ServiceDeviceExists(const std::string& path);

// Opens `path` for reading and writing, without sharing, for use by one
// service port (`com_number` names the port's platform objects: on Windows
// the write block's event is "OVERLAPEVENT_<n>"; 0, for a port named by its
// path, leaves them unnamed). Null when the device cannot
// be opened; `os_error` (optional) then holds the platform's error number.
std::unique_ptr<ServiceDevice> OpenServiceDevice(const std::string& path, unsigned com_number,
                                                 int* os_error = nullptr);

}  // namespace torvane
