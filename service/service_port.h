#pragma once
// The service serial port: a second serial layer, beside the download link,
// for talking to a handset that runs its normal firmware. An open port owns
// its device and a reader thread that drains the driver into a 4 KB receive
// buffer; blocking send and receive calls sit on top. Closing the port, or
// destroying it, ends and joins the reader and releases the device.
//
// COM0 to COM127 can be service ports, each held by at most one open port of
// the process at a time. A port named by its device path is held by that
// path instead, and the path stands wherever a message names COM<n>.
//
// The calls keep the names the service link has always had (OpenSerInit,
// BrennickSerSetup, BrennickSerTransmitBin, ...). Every failure leaves its
// message in last_error() and in the trace output; a call on a port that is
// not open fails with "<call>:CheckValidHandle Failed", which is kept only
// while no other message is there, so the first failure stays readable.
//
// The owner may give the port a stop check (its worker's stop request): the
// port's waits, a receive and a write the driver does not take, then look at
// it every kServiceStopPoll and end early, failing, once it says stop.
//
// Threads: a port is used by one thread at a time (a worker); its reader runs
// beside it while the port is open.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/service_device.h"

namespace torvane {

class PortMap;

inline constexpr int kServicePortCount = 128;
inline constexpr std::size_t kServiceReceiveBufferSize = 4096;
inline constexpr std::uint32_t kServiceQueueSize = 4096;
// Last-error text: up to 255 characters.
inline constexpr std::size_t kServiceErrorTextLength = 255;
// One BrennickSerReceiveBin waits this long for its bytes, whatever the
// port's response time-out says.
inline constexpr std::chrono::milliseconds kServiceReceiveWait{3000};
// A write the driver does not take within this time is given up (the
// longest write of the service link, 92 bytes at 38400 baud, takes 24 ms).
inline constexpr std::chrono::milliseconds kServiceTransmitBound{3000};
// BrennickSerClear waits at most this long for queued output to leave.
inline constexpr std::chrono::milliseconds kServiceFlushBound{1000};
// How often a wait looks at the stop check: a stop ends the wait within it.
inline constexpr std::chrono::milliseconds kServiceStopPoll{100};

// What a ServicePort is opened with. The defaults are those used when none
// is given.
struct ServicePortConfig {
  std::uint32_t baud = 38400;
  std::uint32_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint32_t stop_bits = 0;  // 0 one, 1 one and a half, 2 two
  std::uint32_t byte_size = 8;
  std::uint32_t response_timeout_ms = 1000;
};

class ServicePort {
 public:
  ServicePort() = default;
  // Closes the port when it is open.
  ~ServicePort();
  ServicePort(const ServicePort&) = delete;
  ServicePort& operator=(const ServicePort&) = delete;

  // Opens COM`com_number`, resolved through `ports`: OpenSerInit, then
  // BrennickSerSetup with `settings`. On failure `*error` holds the reason
  // and nothing stays open:
  //   "OpenSerInit: Port <device> does not exist" (asked before the range),
  //   "OpenSerInit: Invalid index <n>" (outside 0..127),
  //   "OpenSerInit: <n> is already Initialised" (another port holds it, or
  //   this one is open on COM<n>),
  //   "BrennickSerSetup: Attempt to open serial port COM<n> failed",
  //   "BrennickSerSetup: CreateThread failed on serial port COM<n>".
  bool Open(int com_number, const PortMap& ports, const ServicePortConfig& settings, std::string* error);
  // Opens the device at `device` as it is, for a port named by its path:
  // like Open, with the path wherever Open's messages name COM<n> or <n>
  // ("OpenSerInit: /dev/ttyUSB0 is already Initialised"). Such a port holds
  // no COM number: index() stays -1.
  bool OpenDevice(const std::string& device, const ServicePortConfig& settings, std::string* error);
  // True when nothing is open any more: a port that is not open is left as
  // it is; an open one goes through BrennickSerClose. Returns within
  // milliseconds even when the line is silent.
  bool Close();

  // Sends `length` bytes; `*written` (optional) is the count the driver
  // took. False when the port is not open, or the write failed, was not
  // taken within kServiceTransmitBound or was stopped.
  bool BrennickSerTransmitBin(const void* bytes, std::size_t length, std::size_t* written = nullptr);

  // Waits up to kServiceReceiveWait until `wanted` bytes are buffered, then
  // takes exactly those (the rest stays, in order). On time-out or a stop
  // every buffered byte is dropped, `destination` starts with a zero byte,
  // `*received` is 0.
  bool BrennickSerReceiveBin(void* destination, std::size_t wanted, std::size_t* received);

  // Lets queued output leave, then empties the receive buffer.
  bool BrennickSerClear();

  // Asked during every wait; empty: nothing stops a wait. Kept over Open and
  // Close, for the owner to set and clear.
  using StopCheck = std::function<bool()>;
  void SetStopCheck(StopCheck check) { stop_check_ = std::move(check); }
  bool StopRequested() const { return stop_check_ && stop_check_(); }
  // Sleeps `duration`; true when the stop check cut the sleep short.
  bool SleepUnlessStopped(std::chrono::milliseconds duration) const;

  // The response time-out in ms that the port was opened with
  // (BrennickSerGetTimeout).
  std::uint32_t response_timeout_ms() const { return settings_.response_timeout_ms; }
  // The last failure message (BrennickSerReturnErr), at most
  // kServiceErrorTextLength characters.
  const std::string& last_error() const { return last_error_; }
  // Forgets the last failure message, so the next one tells what a later
  // call met.
  void ClearLastError() { last_error_.clear(); }
  // Why the device of the last Open or OpenDevice did not open, in the
  // system's words ("<device>: in use by another program"); empty when it
  // opened or the open failed before the device was tried. Kept after the
  // failed open, since BrennickSerSetup's message does not say it.
  const std::string& open_failure() const { return open_failure_; }

  bool connected() const { return connected_; }
  // The COM number while the port is held by one, -1 otherwise.
  int index() const { return index_; }
  // "COM<n>" or the device path while the port is held, empty otherwise.
  const std::string& name() const { return name_; }

 private:
  // Checks that the device exists and the COM number is free, and holds it.
  bool OpenSerInit(int com_number, const PortMap& ports, std::string* error);
  // The same for a port named by its path: the path is what is held.
  bool OpenSerInitDevice(const std::string& device, std::string* error);
  // Setup after either OpenSerInit; on failure the port is released again.
  bool SetupAfterInit(const ServicePortConfig& settings, std::string* error);
  // Takes the port over once it is held: clears what an earlier open left.
  void TakeHeld(int com_number, const std::string& name, const std::string& device);
  // What "already Initialised" names for this open port: <n> or the path.
  std::string HeldText() const;
  // Opens the device with the line settings and starts the reader.
  bool BrennickSerSetup(const ServicePortConfig& settings);
  // Ends and joins the reader, releases the device and the COM number.
  bool BrennickSerClose();
  // The reader: blocks until the driver has bytes, then moves what fits
  // into the receive buffer.
  void SerialThreadFunc();

  // False, with "<call>:CheckValidHandle Failed", when the port is not held.
  bool CheckValidHandle(const char* call);
  void SetLastError(const std::string& text, bool only_if_empty);

  int index_ = -1;
  bool held_ = false;
  std::string name_;
  bool connected_ = false;
  ServicePortConfig settings_;
  std::string device_path_;
  std::unique_ptr<ServiceDevice> device_;
  std::thread reader_;
  std::atomic<bool> stop_request_{false};
  std::string last_error_;
  std::string open_failure_;
  StopCheck stop_check_;

  // Guards the receive buffer and its count; `received_` wakes a receive
  // call when the reader has added bytes.
  std::mutex lock_;
  std::condition_variable received_;
  std::uint8_t buffer_[kServiceReceiveBufferSize] = {};
  std::size_t count_ = 0;
};

}  // namespace torvane
