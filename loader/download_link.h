#pragma once
// The station's serial link: one per download worker (the handset line) and
// one for the console's station line on COM1 (jig and bench power supply).
// Every operation blocks until its transfer has completed or timed out. The
// link keeps no receive buffer: a read takes bytes straight from the driver.
//
// Read time-outs:
// - right after Open a read is "immediate": it returns the bytes already
//   queued at once, or waits at most kImmediateReadMs for the first one;
// - SetReadTimeout(ms) makes every later read a total time-out: it returns
//   when all requested bytes have come or ms have passed since it began.
// Write time-out: none after Open (a write waits until the driver took every
// byte); SetInstrumentLine and SetWriteTimeout set one, and read time-out
// changes keep it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/serial_device.h"

namespace torvane {

class OperatorPrompt;

class DownloadLink {
 public:
  static constexpr std::uint32_t kQueueBytes = 4096;
  static constexpr std::uint32_t kImmediateReadMs = 1;
  static constexpr std::uint32_t kInstrumentTimeoutMs = 5000;
  static constexpr std::uint8_t kInstrumentXonXoffLimit = 100;

  // `prompt` receives the "Fail!!" message when a port refuses its settings;
  // nullptr uses the trace fallback. The link never owns it.
  explicit DownloadLink(OperatorPrompt* prompt = nullptr);
  virtual ~DownloadLink();
  DownloadLink(const DownloadLink&) = delete;
  DownloadLink& operator=(const DownloadLink&) = delete;

  // Where "ports.map" is looked for when Open resolves a COM number (ends
  // with the separator; empty: only the platform defaults).
  void SetPortMapDir(std::string program_dir) { port_map_dir_ = std::move(program_dir); }
  void SetOperatorPrompt(OperatorPrompt* prompt) { prompt_ = prompt; }

  // Open uses this device instead of the one the port map names for the COM
  // number (empty: the port map decides).
  void SetDevicePath(std::string device) { device_override_ = std::move(device); }

  // Replaces OpenSerialDevice, e.g. by a fake device in tests.
  using DeviceOpener = std::function<std::unique_ptr<SerialDevice>(const std::string& path)>;
  void SetDeviceOpener(DeviceOpener opener) { opener_ = std::move(opener); }

  // Opens COM`port` at `baud`, 8 data bits, no parity, one stop bit, DTR and
  // RTS off, with 4096-byte queues, both queues purged and "immediate" reads.
  // A port that does not exist or is held elsewhere gives false silently; a
  // port that refuses the settings shows "Fail!!" and gives false (the port is
  // released again).
  bool Open(std::uint16_t port, std::uint32_t baud);
  void Close();
  bool IsOpen() const { return open_; }

  // Changes speed, data bits and parity; stop-bit code 0 one, 1 one and a
  // half, 2 two, any other one stop bit. Purges both directions first, so
  // bytes in flight are lost. Other driver flags stay as they are. False
  // also when the driver reports another rate afterwards (open_error says
  // which).
  bool SetLineFormat(std::uint32_t baud, std::uint8_t data_bits, std::uint8_t parity,
                     std::uint8_t stop_bits);

  // True when the open line runs at `baud` once set to it (read back from
  // the driver); the line then returns to its present settings, queues
  // purged. False with open_error() naming the device, the rate asked and
  // the rate the driver keeps ("/dev/ttyS1 cannot run at 921600 (the driver
  // keeps 115200)"). Lets a job be refused before any byte goes out.
  bool CanRunAt(std::uint32_t baud);

  // The station line: binary, no handshakes, DTR and RTS raised, parity
  // checked exactly when the parity code is odd-numbered, stop bits as
  // given, 5000 ms total read and write time-outs (read_timeout() then
  // says 5000), queues cleared.
  bool SetInstrumentLine(std::uint32_t baud, std::uint8_t data_bits, std::uint8_t parity,
                         std::uint8_t stop_bits);

  // Sets a total read time-out of `ms` and returns the value it replaces
  // (0 for the "immediate" setting of Open). The same value again changes
  // nothing and returns `ms`. Nothing when the driver refuses; the old
  // setting then stays. `ms` 0 returns to the "immediate" setting.
  std::optional<std::uint32_t> SetReadTimeout(std::uint32_t ms);
  std::uint32_t read_timeout() const { return read_timeout_ms_; }

  // Sets a total write time-out of `ms` (0: none) that stays until Open or
  // SetInstrumentLine sets another; a write then returns the count the
  // driver took by then. False when the driver refuses; the old setting
  // then stays.
  bool SetWriteTimeout(std::uint32_t ms);
  std::uint32_t write_timeout() const { return write_timeout_ms_; }

  // True when the driver accepted the write; `*written` holds the count that
  // went out (callers treat a short count as a failed send).
  bool Send(const void* data, std::size_t length, std::size_t* written);
  // The count read; below `length` when the time-out ended the read.
  std::size_t Receive(void* buffer, std::size_t length);

  // The station line's transfers. Write and WriteNoYield return the count
  // written (0 when refused); Write also yields the processor to the workers.
  std::size_t Write(const void* data, std::size_t length);
  std::size_t WriteNoYield(const void* data, std::size_t length);
  // Like Receive, without clearing the line's error state first.
  std::size_t Read(void* buffer, std::size_t length);

  std::uint16_t port() const { return port_; }
  // "\\.\COM<n>" of the last Open.
  const std::string& port_name() const { return name_; }
  // The device the last Open used (after the port map).
  const std::string& device_path() const { return device_path_; }
  // Why the last Open failed, for the operator: the device and the system's
  // reason ("/dev/ttyS4: No such file or directory"), or the rate the driver
  // would not make (also after a failed SetLineFormat or CanRunAt). Empty
  // after a good Open.
  const std::string& open_error() const { return open_error_; }
  // The open device has gone (SerialDevice::Gone); "" while it is there.
  // `device_gone_reason` says "<device>: <the system's word>".
  bool device_gone() const;
  std::string device_gone_reason() const;

 private:
  bool ApplyTimeouts(std::uint32_t read_ms, std::uint32_t write_ms);
  // Reads the line's rate back; false with open_error_ set when it is not `baud`.
  bool RateTaken(std::uint32_t baud);
  std::size_t WriteCount(const void* data, std::size_t length);
  std::size_t ReadCount(void* buffer, std::size_t length);
  OperatorPrompt& prompt() const;

  std::unique_ptr<SerialDevice> device_;
  std::string name_;
  bool open_ = false;
  std::uint16_t port_ = 0;
  std::uint32_t read_timeout_ms_ = 0;
  std::uint32_t write_timeout_ms_ = 0;
  std::string port_map_dir_;
  std::string device_path_;
  std::string device_override_;
  std::string open_error_;
  OperatorPrompt* prompt_;
  DeviceOpener opener_;
};

}  // namespace torvane
