#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace torvane::sim {
namespace {

// Pacing granularity: bytes are moved in slices of about this much line time,
// so a byte reaches the reader at most this much after its wire time.
constexpr auto kSliceTime = std::chrono::milliseconds(10);
constexpr std::size_t kReadBuffer = 4096;
// The longest gap after a full slice that still counts as the same stream.
constexpr auto kQueueBridge = 2 * kSliceTime;
// Bytes taken from the pty ahead of their wire time, at most: about what a
// real port's transmit queue holds. The pty's own buffer comes on top, so a
// station's long write returns somewhat sooner than on a real port; what it
// reads back still comes at the wire's time.
constexpr std::size_t kMaxOnWire = 4096;

timespec ToTimespec(std::chrono::nanoseconds ns) {
  if (ns.count() < 0) ns = std::chrono::nanoseconds(0);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  return ts;
}

}  // namespace

PtyLine::~PtyLine() {
  Unplug();
  if (stop_fd_ >= 0) close(stop_fd_);
}

bool PtyLine::Open(std::string* error) {
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (stop_fd_ < 0 || master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  slave_path_ = name;
  slave_keep_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_keep_ < 0) {
    *error = "cannot open " + slave_path_ + ": " + std::strerror(errno);
    return false;
  }
  // Raw line: no echo, no line editing, no CR/LF translation, 8 bits.
  termios tio;
  if (tcgetattr(slave_keep_, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave_keep_, TCSANOW, &tio);
  }
  return true;
}

void PtyLine::RequestStop() {
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!write(stop_fd_, &one, sizeof one);
}

void PtyLine::ClearStop() {
  std::uint64_t count = 0;
  if (stop_fd_ >= 0) (void)!read(stop_fd_, &count, sizeof count);
}

bool PtyLine::StopRequested() const {
  pollfd p{stop_fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void PtyLine::WaitForStop() {
  pollfd p{stop_fd_, POLLIN, 0};
  while (ppoll(&p, 1, nullptr, nullptr) <= 0) {
  }
}

void PtyLine::Unplug() {
  if (master_ >= 0) close(master_);
  if (slave_keep_ >= 0) close(slave_keep_);
  master_ = slave_keep_ = -1;
}

std::chrono::nanoseconds PtyLine::ByteTime(std::size_t count) const {
  // Ten bit times per byte: start, eight data bits, stop.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(count) * 10 * 1000000000LL / baud_);
}

std::size_t PtyLine::SliceBytes() const {
  const std::size_t n = static_cast<std::size_t>(baud_ / 10 * kSliceTime.count() / 1000);
  return std::clamp<std::size_t>(n, 1, kReadBuffer);
}

LineStatus PtyLine::SleepUntil(Clock::time_point until) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return LineStatus::kOk;
    const timespec ts = ToTimespec(until - now);
    pollfd p{stop_fd_, POLLIN, 0};
    const int r = ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return LineStatus::kStopped;
  }
}

LineStatus PtyLine::PaceUntil(Clock::time_point until) {
  paced_until_ = until;
  return SleepUntil(until);
}

LineStatus PtyLine::WaitForInput(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    timespec ts;
    const timespec* tsp = nullptr;
    if (timeout_ms >= 0) {
      ts = ToTimespec(deadline - Clock::now());
      tsp = &ts;
    }
    const int r = ppoll(p, 2, tsp, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LineStatus::kClosed;
    if (p[1].revents) return LineStatus::kStopped;
    if (r == 0) return LineStatus::kTimeout;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The handset keeps its own slave descriptor, so this is unexpected;
      // wait a little instead of turning it into a busy loop.
      if (SleepUntil(Clock::now() + std::chrono::milliseconds(10)) == LineStatus::kStopped) {
        return LineStatus::kStopped;
      }
      continue;
    }
    return LineStatus::kOk;
  }
}

ssize_t PtyLine::ReadInto(std::vector<std::uint8_t>& to, std::size_t most) {
  std::uint8_t buf[kReadBuffer];
  const ssize_t n = read(master_, buf, std::min(most, sizeof buf));
  if (n > 0) to.insert(to.end(), buf, buf + n);
  return n;
}

LineStatus PtyLine::ReadWhenReady(std::vector<std::uint8_t>& to, std::size_t most, int timeout_ms) {
  for (;;) {
    const LineStatus s = WaitForInput(timeout_ms);
    if (s != LineStatus::kOk) return s;
    const ssize_t n = ReadInto(to, most);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n > 0 ? LineStatus::kOk : LineStatus::kClosed;
  }
}

void PtyLine::TakeQueued() {
  // What has gone over is dropped once it is the larger part, so that a long
  // stream does not grow the queue.
  if (wire_pos_ > 0 && wire_pos_ >= wire_.size() / 2) {
    wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(wire_pos_));
    wire_pos_ = 0;
  }
  for (std::size_t queued = wire_.size() - wire_pos_; queued < kMaxOnWire;) {
    const ssize_t n = ReadInto(wire_, kMaxOnWire - queued);
    if (n <= 0) break;
    queued += static_cast<std::size_t>(n);
  }
}

LineStatus PtyLine::Fill(int timeout_ms) {
  if (master_ < 0) return LineStatus::kClosed;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  if (!pacing_) return ReadWhenReady(in_, kReadBuffer, timeout_ms);
  if (wire_pos_ == wire_.size()) {
    // The line is idle: the next bytes begin when they come.
    rx_queued_ = false;
    if (const LineStatus s = ReadWhenReady(wire_, kMaxOnWire, timeout_ms); s != LineStatus::kOk) return s;
  }
  // A short gap after a full slice is the pty's, not the station's: on a
  // busy machine the kernel may move the next bytes of one long write into
  // the pty late, where a real port's transmit queue would have sent them on
  // without a break.
  const auto now = Clock::now();
  const bool follows = rx_queued_ || (rx_full_ && now - rx_end_ <= kQueueBridge);
  const std::size_t n = std::min(SliceBytes(), wire_.size() - wire_pos_);
  rx_end_ = (follows ? rx_end_ : std::max(rx_end_, now)) + ByteTime(n);
  rx_full_ = n == SliceBytes();
  in_.insert(in_.end(), wire_.begin() + static_cast<std::ptrdiff_t>(wire_pos_),
             wire_.begin() + static_cast<std::ptrdiff_t>(wire_pos_ + n));
  wire_pos_ += n;
  // What the station has written by the time this slice is through follows
  // it on the wire. The pty is emptied before the sleep as well, so that a
  // kernel slow to refill it cannot open a gap the station never left.
  TakeQueued();
  const bool queued_before = wire_pos_ < wire_.size();
  // A UART hands a byte over once its stop bit is in.
  if (PaceUntil(rx_end_) == LineStatus::kStopped) return LineStatus::kStopped;
  TakeQueued();
  // Only what was queued before the sleep surely left the station before
  // this slice was through. What came while the thread woke late may have
  // been written after it: it starts when it is seen (a long write's next
  // bytes are still joined by the bridge above), late rather than early.
  rx_queued_ = queued_before;
  return LineStatus::kOk;
}

LineStatus PtyLine::ReadByte(std::uint8_t* byte, int timeout_ms) {
  if (in_pos_ == in_.size()) {
    const LineStatus s = Fill(timeout_ms);
    if (s != LineStatus::kOk) return s;
  }
  *byte = in_[in_pos_++];
  return LineStatus::kOk;
}

LineStatus PtyLine::ReadExact(std::uint8_t* out, std::size_t count, int idle_ms) {
  std::size_t done = 0;
  while (done < count) {
    if (in_pos_ == in_.size()) {
      const LineStatus s = Fill(idle_ms);
      if (s != LineStatus::kOk) return s;
    }
    const std::size_t n = std::min(count - done, in_.size() - in_pos_);
    std::memcpy(out + done, in_.data() + in_pos_, n);
    in_pos_ += n;
    done += n;
  }
  return LineStatus::kOk;
}

PtyLine::Clock::time_point PtyLine::SendStart() const {
  const auto now = Clock::now();
  // Straight from a paced step, the handset would have begun at that step's
  // end: what its sleep overshot is the simulator's delay, not the handset's.
  const auto from = now - paced_until_ < kSliceTime ? std::min(now, paced_until_) : now;
  return std::max(tx_end_, from);
}

LineStatus PtyLine::WriteSlice(const std::uint8_t* data, std::size_t count, Clock::time_point* end) {
  std::size_t done = 0;
  while (done < count) {
    if (master_ < 0) return LineStatus::kClosed;
    const ssize_t n = write(master_, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The station is not reading and the pty buffer is full: wait for room.
      // The line stood still meanwhile, so the timeline starts again.
      pollfd p[2] = {{master_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
      if (ppoll(p, 2, nullptr, nullptr) > 0 && p[1].revents) return LineStatus::kStopped;
      *end = std::max(*end, Clock::now());
      continue;
    }
    if (n <= 0) return LineStatus::kClosed;
    done += static_cast<std::size_t>(n);
  }
  return LineStatus::kOk;
}

LineStatus PtyLine::Write(const std::uint8_t* data, std::size_t count) {
  if (!pacing_) {
    Clock::time_point unused;
    return WriteSlice(data, count, &unused);
  }
  // The whole text goes to the UART at once: each slice follows the last
  // one's end on the timeline, however late the thread woke for it.
  Clock::time_point end = SendStart();
  // What the station sends after this is its answer to it, not the rest of
  // what came before.
  rx_full_ = false;
  for (std::size_t done = 0; done < count;) {
    const std::size_t slice = std::min(SliceBytes(), count - done);
    end += ByteTime(slice);
    // Out once its last byte has left, as the input comes in.
    if (PaceUntil(end) == LineStatus::kStopped) return LineStatus::kStopped;
    const LineStatus s = WriteSlice(data + done, slice, &end);
    if (s != LineStatus::kOk) return s;
    tx_end_ = end;
    done += slice;
  }
  return LineStatus::kOk;
}

LineStatus PtyLine::WaitSent() {
  if (!pacing_) return LineStatus::kOk;
  return SleepUntil(tx_end_);
}

}  // namespace torvane::sim
