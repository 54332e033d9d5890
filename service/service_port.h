#pragma once
// The service serial port: a second serial layer, beside the download link,
// for talking to a handset that runs its normal firmware. A process-wide
// table of 128 port records, indexed by the COM number itself; each open
// port has a reader thread that drains the driver into the record's 4 KB
// receive buffer, and blocking send and receive calls on top.
//
// The BrennickSer* calls return 1 for success and 0 for failure. Each takes
// the caller's open flag (written by OpenSerInit and BrennickSerClose, tested
// by the send and receive calls) and the index OpenSerInit returned. Every
// failure leaves its message in the record's last-error text (read with
// BrennickSerReturnErr) and in the trace output; a failed handle check writes
// its message only while that text is still empty, so the first failure
// stays readable. An index outside 0..127 fails without touching any record.
//
// Threads: a port is used by one worker at a time; its reader thread runs
// beside it from BrennickSerSetup to BrennickSerClose.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace torvane {

class PortMap;

inline constexpr int kServicePortCount = 128;
inline constexpr std::uint32_t kServicePortCheckWord = 0x1FED829B;
inline constexpr std::size_t kServiceReceiveBufferSize = 4096;
inline constexpr std::uint32_t kServiceQueueSize = 4096;
// Last-error text: up to 255 characters and the terminator.
inline constexpr std::size_t kServiceErrorTextSize = 256;
// One BrennickSerReceiveBin waits this long for its bytes, whatever the
// port's response time-out says.
inline constexpr std::chrono::milliseconds kServiceReceiveWait{3000};
// A write the driver does not take within this time is given up (the
// longest write of the service link, 92 bytes at 38400 baud, takes 24 ms).
inline constexpr std::chrono::milliseconds kServiceTransmitBound{3000};
// BrennickSerClear waits at most this long for queued output to leave.
inline constexpr std::chrono::milliseconds kServiceFlushBound{1000};

// The open flag of one ServicePort, shared by value with the BrennickSer calls.
using ServiceOpenFlag = std::atomic<std::uint32_t>;

// What a ServicePort is opened with. The defaults are those used when none
// is given.
struct ServicePortConfig {
  std::uint32_t baud = 38400;
  std::uint32_t parity = 0;     // none
  std::uint32_t stop_bits = 0;  // one
  std::uint32_t byte_size = 8;
  std::uint32_t response_timeout_ms = 1000;
};

// Index in range, record in use and carrying the check word.
bool CheckValidHandle(int index);

// Resolves COM`com_number` through `ports`, checks that the system has that
// device, claims record `com_number` and returns its index. Failure texts go
// into `*error` only: "OpenSerInit: Port <device> does not exist",
// "OpenSerInit: Invalid index <n>", "OpenSerInit: <n> is already Initialised".
int OpenSerInit(ServiceOpenFlag* open, int com_number, int* index, std::string* error,
                const PortMap& ports);

// Stores the settings, opens the device exclusively with 4096-byte queues and
// the service line settings, and starts the reader thread.
int BrennickSerSetup(ServiceOpenFlag* open, int index, std::uint32_t baud, std::uint32_t parity,
                     std::uint32_t stop_bits, std::uint32_t byte_size, std::uint32_t response_timeout_ms);

// Sends `length` bytes; `*written` is the count the driver took. 0 when the
// port is not open or the write failed or was not taken within
// kServiceTransmitBound.
int BrennickSerTransmitBin(ServiceOpenFlag* open, int index, const void* bytes, std::uint32_t length,
                           std::uint32_t* written);

// Waits up to kServiceReceiveWait until `wanted` bytes are buffered, then
// takes exactly those (the rest stays, in order). On time-out every buffered
// byte is dropped, `destination` starts with a zero byte, `*received` is 0.
int BrennickSerReceiveBin(ServiceOpenFlag* open, int index, void* destination, std::uint32_t wanted,
                          std::uint32_t* received);

// The record's response time-out in ms.
int BrennickSerGetTimeout(ServiceOpenFlag* open, int index, std::uint32_t* timeout_ms);

// Lets queued output leave, then empties the receive buffer.
int BrennickSerClear(ServiceOpenFlag* open, int index);

// Copies the last-error text into `buffer` (kServiceErrorTextSize bytes),
// always terminated.
int BrennickSerReturnErr(ServiceOpenFlag* open, int index, char* buffer);

// Ends the reader thread, releases the device, frees the record and clears
// the open flag. Returns within milliseconds even when the line is silent.
int BrennickSerClose(ServiceOpenFlag* open, int index);

// The port object of one slot: the connected flag (setup succeeded) and the
// open flag.
class ServicePort {
 public:
  // OpenSerInit, then BrennickSerSetup with `settings` (or the defaults).
  // On failure `*error` holds the reason and nothing stays open.
  int Open(int com_number, int* index, std::string* error, const PortMap& ports,
           const ServicePortConfig* settings = nullptr);
  // 1 when not connected; else BrennickSerClose, clearing the connected flag
  // when that succeeds.
  int Close(int index);

  bool connected() const { return connected_.load() != 0; }
  ServiceOpenFlag* open_flag() { return &open_; }

 private:
  std::atomic<std::uint32_t> connected_{0};
  ServiceOpenFlag open_{0};
};

}  // namespace torvane
