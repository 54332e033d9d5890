#pragma once
// One handset's end of the serial line: the master side of a pseudo-terminal
// whose slave is what the station opens as its COM port.
//
// A pty carries no real line rate, so the handset paces itself: bytes are
// taken in and sent out no faster than baud/10 per second at the rate the
// handset currently runs (the rate follows the protocol, not termios). Each
// direction keeps a timeline of when its last byte would have left a real
// UART; bytes are handed over in slices once the timeline says their last
// byte is through, never before. A slice that was queued behind the one
// before it follows that one's end, not the moment the handset thread woke,
// so a sleep that overshoots delays one slice and never the ones after it.
// One exception to "never before": a gap of up to two slices after a full
// slice is taken for the pty's delay within one long write and bridged, so
// the bytes after it may come up to that much before their wire time.
// All waits block in ppoll() on the pty and a stop event; nothing spins.

#include <sys/types.h>

#include <algorithm>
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
  // Drops what was read ahead, and what is still on its way in.
  // The next bytes start a stream of their own, from now at the earliest.
  void DropInput() {
    in_.clear();
    in_pos_ = 0;
    wire_.clear();
    wire_pos_ = 0;
    rx_queued_ = false;
    rx_full_ = false;
    rx_end_ = std::min(rx_end_, Clock::now());
  }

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
  // SleepUntil for a slice's end on a timeline.
  LineStatus PaceUntil(Clock::time_point until);
  // Waits until the pty has bytes, a stop or `timeout_ms` (negative: no
  // limit); kOk when bytes are there.
  LineStatus WaitForInput(int timeout_ms);
  // One read of at most `most` bytes appended to `to`; read()'s result.
  ssize_t ReadInto(std::vector<std::uint8_t>& to, std::size_t most);
  // Waits for bytes as WaitForInput, then reads at most `most` of them into
  // `to`; kClosed when the pty has ended.
  LineStatus ReadWhenReady(std::vector<std::uint8_t>& to, std::size_t most, int timeout_ms);
  // Moves every byte the pty holds onto the wire queue, without waiting.
  void TakeQueued();
  // Where an answer's first byte starts on the send timeline.
  Clock::time_point SendStart() const;
  LineStatus Fill(int timeout_ms);
  // Writes one slice whole, waiting for room while the station does not read.
  LineStatus WriteSlice(const std::uint8_t* data, std::size_t count, Clock::time_point* end);

  int master_ = -1;
  int slave_keep_ = -1;  // keeps the slave side alive while no station holds it
  int stop_fd_ = -1;
  std::string slave_path_;
  std::atomic<std::uint32_t> baud_{115200};  // read by checks on other threads
  bool pacing_ = true;
  // When the last byte taken in, and the last byte sent, would have left a
  // real UART.
  Clock::time_point rx_end_{};
  Clock::time_point tx_end_{};
  // Bytes the station has written that are still on the wire: taken from
  // the pty, handed over slice by slice as their time comes.
  std::vector<std::uint8_t> wire_;
  std::size_t wire_pos_ = 0;
  // Bytes were on the wire behind the last slice when it was through: they
  // follow it without a gap.
  bool rx_queued_ = false;
  // The last slice taken in was as long as a slice may be, and the handset
  // has sent nothing since: the station was sending faster than the line.
  bool rx_full_ = false;
  // The end of the last slice the handset thread slept for.
  Clock::time_point paced_until_{};
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
};

}  // namespace torvane::sim
