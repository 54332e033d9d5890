#pragma once
// The station serial line: one line (COM1 unless the station says otherwise,
// 9600 baud, 8N1) that the jig controller and the bench power supply share.
// Lines are written whole and read a byte at a time until a line end, a
// capacity or the 5000 ms bound. A write gives up at its own bound or when
// the station closes, so a far end that stopped reading (its buffer full)
// cannot hold the line's thread. The traffic is traced ("==> ", "<== ").
//
// Threads: one thread at a time (the console's station-line thread, or the
// headless station's main thread).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "loader/download_link.h"

namespace torvane {

class StationSerialLine {
 public:
  static constexpr std::uint16_t kDefaultCom = 1;
  static constexpr std::uint32_t kBaud = 9600;
  // A line read gives up this long after it began.
  static constexpr std::chrono::milliseconds kLineReadBound{5000};
  // Each one-byte read waits at most this long, so the bound above is kept
  // to within one such wait.
  static constexpr std::uint32_t kByteReadMs = 50;
  // A line feed that follows a carriage return within this time belongs to
  // the same line end (a byte at 9600 baud takes about a millisecond).
  static constexpr std::uint32_t kLineFeedWaitMs = 20;
  // A write gives up this long after it began: the longest the station
  // sends, a few dozen bytes, leaves in about 50 ms at 9600 baud.
  static constexpr std::chrono::milliseconds kWriteBound{2000};
  // Each driver write waits at most this long for the driver to take the
  // bytes, so a stop is seen within about this time.
  static constexpr std::uint32_t kWriteSliceMs = 50;

  StationSerialLine() = default;

  // Where ports.map is read (the program directory, ending with the
  // separator) and which COM number the line is.
  void SetPortMapDir(std::string dir) { link_.SetPortMapDir(std::move(dir)); }
  void SetCom(std::uint16_t com) { com_ = com; }
  std::uint16_t com() const { return com_; }
  // A line read, and a write the driver does not take at once, end early
  // once `*stop` is set (the station is closing).
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  // How long a write may take in all (kWriteBound unless changed).
  void SetWriteBound(std::chrono::milliseconds bound) { write_bound_ = bound; }
  // Opens this device instead of what the port map names.
  void SetDevicePath(std::string device) { link_.SetDevicePath(std::move(device)); }

  // The opening routine: closes the line when open, opens COM<n>, 9600 baud,
  // 8 data bits, no parity, one stop bit. False when the port cannot be
  // opened or set (open_error() says why when the port did not open).
  bool Open();
  bool IsOpen() const { return link_.IsOpen(); }
  void Close() { link_.Close(); }
  const std::string& open_error() const { return link_.open_error(); }
  const std::string& device_path() const { return link_.device_path(); }

  // Writes `text`; true when every byte went. False when the driver refused
  // it, or did not take it all within the write bound or before a stop.
  // `trace` traces it as "==> <text>".
  bool WriteLine(std::string_view text, bool trace);
  // Writes `bytes` as they are (the supply's commands with their zero
  // byte), as WriteLine does.
  bool WriteBytes(std::string_view bytes);

  // Reads one line into a buffer of `capacity` bytes: until a carriage
  // return or line feed is stored, the bound has passed, or capacity - 1
  // bytes are held. A line feed right after a carriage return is taken with
  // it (a jig that ends replies with CR LF must not leave an empty line for
  // the next read); a lone carriage return still ends the read at once. The
  // line end is part of the result. An empty read stores nothing.
  std::string ReadLine(std::size_t capacity);

 private:
  bool Stopping() const { return stop_ != nullptr && stop_->load(); }
  bool SetByteTimeout(std::uint32_t ms);
  // One byte within `ms`; false when none came.
  bool ReadByte(char* byte, std::uint32_t ms);

  DownloadLink link_;
  std::uint16_t com_ = kDefaultCom;
  std::uint32_t byte_timeout_ms_ = 0;  // the read time-out the link has now
  const std::atomic<bool>* stop_ = nullptr;
  std::chrono::milliseconds write_bound_ = kWriteBound;
  // A byte read while looking for the line feed that was not one: the start
  // of the next line.
  int pending_ = -1;
};

// True when `line` begins with `expected` (its length, no more).
bool LineBeginsWith(std::string_view line, std::string_view expected);

// `line` without its line end, for traces and messages.
std::string_view WithoutLineEnd(std::string_view line);
// A line a peer sent, for a message: without its line end, and every byte
// that is not printable ASCII written as \xNN ("ST\x00\xff"), so that a NUL
// does not cut the message short and no raw byte reaches a terminal.
std::string PrintableLine(std::string_view line);

}  // namespace torvane
