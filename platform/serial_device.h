#pragma once
// One open serial device: the small set of operations the station's serial
// links need, implemented once per platform (serial_device_posix.cpp on
// termios, serial_device_win32.cpp on the Windows communications interface).
// Protocol code never sees a file descriptor or a handle, only this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace torvane {

// Parity codes as the station's settings carry them.
enum SerialParity : std::uint8_t {
  kParityNone = 0,
  kParityOdd = 1,
  kParityEven = 2,
  kParityMark = 3,
  kParitySpace = 4,
};

// Stop-bit codes as the station's settings carry them.
enum SerialStopBits : std::uint8_t {
  kOneStopBit = 0,
  kOneAndHalfStopBits = 1,  // POSIX lines have no 1.5: they send two
  kTwoStopBits = 2,
};

struct SerialLineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;   // 5..8
  std::uint8_t parity = kParityNone;
  std::uint8_t stop_bits = kOneStopBit;
  bool parity_check = false;    // check (and flag) parity of received bytes
  bool dtr_on = false;          // DTR raised while the port is open
  bool rts_on = false;          // RTS raised while the port is open
  // When set, applying the settings also switches off every handshake and
  // character substitution the driver may have enabled (XON/XOFF, CTS/DSR
  // output flow, error and null characters, abort on error) and selects
  // binary transfers. When clear those driver flags stay as they were on
  // Windows; POSIX lines are always raw without flow control, since the
  // loaders' binary frames must pass untouched.
  bool plain_line = false;
};

// How reads and writes end.
struct SerialTimeouts {
  enum class ReadMode {
    // Return the bytes already queued at once; with none queued, wait at most
    // `read_ms` for the first byte and return what has come by then.
    kFirstByte,
    // Return when every requested byte has come or `read_ms` have passed
    // since the read began, whichever is first.
    kTotal,
  };
  ReadMode read_mode = ReadMode::kFirstByte;
  std::uint32_t read_ms = 1;
  std::uint32_t write_ms = 0;  // total write time-out; 0: a write waits until done
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Driver queue sizes in bytes. Where the platform's queues are fixed this
  // succeeds without doing anything.
  virtual bool SetQueueSizes(std::uint32_t input_bytes, std::uint32_t output_bytes) = 0;

  // Fills `settings` with the line as the driver reports it now.
  virtual bool GetLineSettings(SerialLineSettings* settings) = 0;
  // False when the driver refuses the settings (e.g. a baud rate or data-bit
  // count it does not support). A device that refuses modem-control requests
  // (a pseudo-terminal has no DTR/RTS) still succeeds.
  virtual bool SetLineSettings(const SerialLineSettings& settings) = 0;

  virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;

  // Discards queued bytes. `abort_pending` also cancels transfers in flight
  // (meaningful only where transfers can be pending, i.e. on Windows).
  virtual void Purge(bool abort_pending, bool input, bool output) = 0;

  // Clears a latched line error so that later transfers are not refused.
  virtual void ClearError() = 0;

  // Blocks as the time-outs say. Returns false when the transfer could not be
  // started at all (`*count` is then 0); otherwise true with the count the
  // driver reported, which may be short when the time-out ended the transfer
  // or the line failed during it (`*failed` tells the latter).
  virtual bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) = 0;
  virtual bool Write(const void* data, std::size_t length, std::size_t* count, bool* failed) = 0;

  // Stops event reporting, purges both directions and releases the device.
  // Called by the destructor when not called before.
  virtual void Close() = 0;

  // True once the system has said the device is gone (an unplugged adapter,
  // a far end that closed): no later transfer can succeed, and reads end at
  // once instead of at their time-out. A silent but present line is not gone.
  virtual bool Gone() const { return false; }
  // The system's word for it, when gone.
  virtual std::string GoneReason() const { return {}; }
};

// Opens `path` for reading and writing, without sharing, as an existing
// device. Returns nullptr when the device cannot be opened; `os_error`
// (optional) then holds the platform's error number.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, int* os_error = nullptr);

// The operator's words for an `os_error` of OpenSerialDevice: "in use by
// another program" where the system means that, else the system's text.
std::string SerialOpenErrorText(int os_error);

// The device a COM number names when no port map entry says otherwise:
// "/dev/ttyS<n-1>" on Linux, "\\.\COM<n>" on Windows.
std::string DefaultSerialDevicePath(unsigned com_number);

// True when the platform can run a line at `baud`.
bool IsSupportedBaudRate(std::uint32_t baud);

}  // namespace torvane
