#pragma once
// One handset's end of the serial line: the master side of a pseudo-terminal
// whose slave is what the station opens as its COM port.
//
// A pty carries no real line rate, so the handset paces itself: bytes are
// taken in and sent out no faster than baud/10 per second at the rate the
// handset currently runs (the rate follows the protocol, not termios). All
// waits block in ppoll() on the pty and a stop event; nothing spins.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::sim {

enum class LineStatus { kOk, kTimeout, kStopped, kClosed };

class PtyLine {
 public:
  PtyLine() = default;
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Creates the pty (raw mode) and the stop event. False with `error` set.
  bool Open(std::string* error);
  const std::string& SlavePath() const { return slave_path_; }

  void SetBaud(std::uint32_t baud) { baud_ = baud ? baud : 1; }
  std::uint32_t Baud() const { return baud_; }
  void SetPacing(bool on) { pacing_ = on; }

  // Reads one byte, waiting at most `timeout_ms` (negative: until a byte, a
  // stop or a close).
  LineStatus ReadByte(std::uint8_t* byte, int timeout_ms);
  // Reads exactly `count` bytes; `idle_ms` bounds the wait for each byte.
  LineStatus ReadExact(std::uint8_t* out, std::size_t count, int idle_ms);
  // Sends all bytes, paced.
  LineStatus Write(const std::uint8_t* data, std::size_t count);
  LineStatus Write(const std::string& text) {
    return Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Waits until the last byte sent has left at the current rate (before a
  // rate change, the answer must be on the wire at the old rate).
  LineStatus WaitSent();
  // Drops what was read ahead.
  void DropInput() { in_.clear(); in_pos_ = 0; }

  // Ends every wait of the handset thread with kStopped; callable from any thread.
  // The request stays until ClearStop, so a wait begun later ends at once too.
  void RequestStop();
  bool StopRequested() const;
  // Takes back every stop requested so far (a power switch is not the end).
  void ClearStop();
  // Blocks until RequestStop.
  void WaitForStop();
  // Closes the pty as an unplugged cable does: the station sees a hang-up.
  void Unplug();
  bool IsOpen() const { return master_ >= 0; }

 private:
  using Clock = std::chrono::steady_clock;

  std::chrono::nanoseconds ByteTime(std::size_t count) const;
  std::size_t SliceBytes() const;
  // Sleeps until `until` unless a stop comes first.
  LineStatus SleepUntil(Clock::time_point until);
  LineStatus Fill(int timeout_ms);

  int master_ = -1;
  int slave_keep_ = -1;  // keeps the slave side alive while no station holds it
  int stop_fd_ = -1;
  std::string slave_path_;
  std::atomic<std::uint32_t> baud_{115200};  // read by checks on other threads
  bool pacing_ = true;
  Clock::time_point rx_free_{};
  Clock::time_point tx_free_{};
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
};

}  // namespace torvane::sim
