/*
 * The test side of a pty line and the wire formats built on it. WirePort opens the slave raw and
 * non-blocking, so every wait goes through poll with a deadline. Read takes no more than asked,
 * and WaitFor reads byte by byte, so neither consumes bytes meant for the next reader. Frame
 * builders and answer readers use these calls for the boot and flash loader protocols. Ping runs,
 * loader images and service frames build the longer sequences the tests need.
 */
#include "tests/sim/wire_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "loader/loader_crc.h"

namespace torvane::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamping at zero matters because poll with a negative timeout would wait forever after the
// deadline has passed.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

WirePort::WirePort(const std::string& path) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets read and
  // write return at once, leaving the waiting to poll.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  termios tio;
  tcgetattr(fd_, &tio);
  // Raw mode turns off echo, line editing and CR/LF translation, so bytes pass unchanged.
  cfmakeraw(&tio);
  tcsetattr(fd_, TCSANOW, &tio);
}

WirePort::~WirePort() {
  if (fd_ >= 0) close(fd_);
}

// Partial writes continue where they stopped. When write takes nothing, it waits up to 3 s for
// room, and on timeout or hangup it gives up quietly with the rest unsent.
void WirePort::Send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 3000) <= 0 || (p.revents & (POLLHUP | POLLERR))) return;
  }
}

void WirePort::Send(const std::string& text) { Send(Bytes(text.begin(), text.end())); }

Bytes WirePort::Read(std::size_t count, int timeout_ms) {
  Bytes out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    std::uint8_t buf[4096];
    // Asking for at most the bytes still wanted leaves any later bytes in the pty for the next
    // call.
    const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// This keeps reading until the deadline, not until the line goes quiet, so it always takes about
// `ms` unless end of file or an error comes first.
Bytes WirePort::ReadFor(int ms) {
  Bytes out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    std::uint8_t buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// It checks the tail of the bytes seen after each single byte, so nothing after the word is
// consumed. For example, "!!resp" waited on for "resp" leaves "!!" in skipped.
bool WirePort::WaitFor(const std::string& word, int timeout_ms, Bytes* skipped) {
  Bytes seen;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (seen.size() >= word.size() &&
        std::equal(word.begin(), word.end(), seen.end() - static_cast<std::ptrdiff_t>(word.size()))) {
      if (skipped) skipped->assign(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(word.size()));
      return true;
    }
    const Bytes b = Read(1, RemainingMs(deadline));
    if (b.empty()) return false;
    seen.push_back(b[0]);
  }
}

bool WirePort::HungUp(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  std::uint8_t b;
  // A byte that arrives is consumed and counts as still connected, while end of file or an error
  // counts as gone.
  return read(fd_, &b, 1) <= 0;
}

namespace {

// For example, "done" with no payload gives "done", four zero length bytes and the trailer, 12
// bytes in all, with no CRC.
Bytes Frame(const std::string& word, const Bytes& payload, const std::string& trailer) {
  Bytes out = Cat({Text(word), Le32(static_cast<std::uint32_t>(payload.size())), payload});
  if (!payload.empty()) out = Cat({out, Le32(LoaderCrc32(payload.data(), payload.size()))});
  return Cat({out, Text(trailer)});
}

}  // namespace

Bytes BootFrame(const std::string& word, const Bytes& payload) { return Frame(word, payload, "(pc)"); }
Bytes FlashFrame(const std::string& word, const Bytes& payload) { return Frame(word, payload, "EOT."); }

// Length, data and CRC follow only a "+ok+" status. crc_ok stays true when there is no data, and
// complete needs the "(hw)" trailer.
Answer ReadBootAnswer(WirePort& port, const std::string& word, int timeout_ms) {
  Answer a;
  if (!port.WaitFor("resp", timeout_ms, &a.skipped)) return a;
  if (port.Read(4) != Text(word)) return a;
  const Bytes status = port.Read(4);
  a.status.assign(status.begin(), status.end());
  if (a.status == "+ok+") {
    const Bytes len = port.Read(4);
    if (len.size() != 4) return a;
    const std::uint32_t r = GetLe32(len.data());
    a.data = port.Read(r);
    if (r > 0) {
      const Bytes crc = port.Read(4);
      a.crc_ok = crc.size() == 4 && GetLe32(crc.data()) == LoaderCrc32(a.data.data(), a.data.size());
    }
  }
  a.complete = port.Read(4) == Text("(hw)");
  return a;
}

// Unlike the boot answer, a length field follows every status, including "-err".
Answer ReadFlashAnswer(WirePort& port, const std::string& word, int timeout_ms) {
  Answer a;
  if (!port.WaitFor("rply", timeout_ms, &a.skipped)) return a;
  if (port.Read(4) != Text(word)) return a;
  const Bytes status = port.Read(4);
  a.status.assign(status.begin(), status.end());
  const Bytes len = port.Read(4);
  if (len.size() != 4) return a;
  const std::uint32_t r = GetLe32(len.data());
  a.data = port.Read(r);
  if (r > 0) {
    const Bytes crc = port.Read(4);
    a.crc_ok = crc.size() == 4 && GetLe32(crc.data()) == LoaderCrc32(a.data.data(), a.data.size());
  }
  a.complete = port.Read(4) == Text("eom.");
  return a;
}

Answer BootCommand(WirePort& port, const std::string& word, const Bytes& payload) {
  port.Send(BootFrame(word, payload));
  return ReadBootAnswer(port, word);
}

// The raw bytes go out unframed right after the frame, as with TXDT data.
Answer FlashCommand(WirePort& port, const std::string& word, const Bytes& payload, const Bytes& raw) {
  port.Send(FlashFrame(word, payload));
  if (!raw.empty()) port.Send(raw);
  return ReadFlashAnswer(port, word);
}

// Only answered pings move the run: a "!" extends it and any other byte resets it, while a ping
// unanswered within 30 ms leaves it unchanged.
int PingUntilAnswered(WirePort& port, int max_pings) {
  int run = 0;
  for (int sent = 1; sent <= max_pings; ++sent) {
    port.Send("?");
    const Bytes b = port.Read(1, 30);
    if (b.empty()) continue;
    run = b[0] == '!' ? run + 1 : 0;
    if (run == 3) return sent;
  }
  return 0;
}

namespace {

bool LoadOneImage(WirePort& port) {
  if (PingUntilAnswered(port) == 0) return false;
  // "#" ends the ping phase. The 20 ms read then discards "!" answers to pings still on the wire,
  // so they do not land before "resp".
  port.Send("#");
  port.ReadFor(20);  // "!" answers to pings still in flight
  if (BootCommand(port, "info").status != "+ok+") return false;
  const Bytes image(300, 0x5A);
  if (BootCommand(port, "data", Cat({Words({0x40000000u, 300}), image})).status != "+ok+") return false;
  return BootCommand(port, "done").status == "+ok+";
}

}  // namespace

bool ReachFlashLoader(WirePort& port, SimHandset& handset, bool setup_loader) {
  if (!LoadOneImage(port)) return false;
  if (setup_loader && !LoadOneImage(port)) return false;
  if (!handset.WaitForStage(Stage::kFlashLoader, 2000)) return false;
  // "*" is the first contact with the flash loader, which must answer with exactly "#A".
  port.Send("*");
  return port.Read(2) == Text("#A");
}

// For example, the text "A" followed by byte 0x16 becomes 00 41 10 16 16.
Bytes ServiceFrame(const std::string& text) {
  Bytes out = {0x00};
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == 0x10 || b == 0x16) out.push_back(0x10);
    out.push_back(b);
  }
  out.push_back(0x16);
  return out;
}

// Nothing is read here, so whatever the firmware sends back stays for the caller's next read.
void EnterTraceMode(WirePort& port) {
  port.Send("          AT*TRACE\r");
  port.Send(Bytes(92, 0x16));
  port.Send(Bytes{0x56, 0x16, 0x4C, 0x16});
  port.Send(Bytes{0x5A, 0x16});
}

// A byte after 0x10 is taken literally, and an unescaped 0x16 ends a frame. Frames not starting
// with 0xFC are skipped, up to eight of them, and any byte waited on for over 2 s gives
// "<timeout>".
std::string ReadResultText(WirePort& port) {
  for (int frames = 0; frames < 8; ++frames) {
    Bytes frame;
    bool escape = false;
    for (;;) {
      const Bytes b = port.Read(1, 2000);
      if (b.empty()) return "<timeout>";
      if (escape) {
        frame.push_back(b[0]);
        escape = false;
      } else if (b[0] == 0x10) {
        escape = true;
      } else if (b[0] == 0x16) {
        break;
      } else {
        frame.push_back(b[0]);
      }
    }
    if (!frame.empty() && frame[0] == 0xFC) return std::string(frame.begin() + 1, frame.end());
  }
  return "<no result text>";
}

HandsetConfig TestConfig() {
  HandsetConfig c;
  c.types_dir = TORVANE_TEST_DATA_DIR;
  // With ping_delay 2, the first answered run ends at the fifth ping, which is the 5 the station
  // line tests expect.
  c.ping_delay = 2;
  return c;
}

}  // namespace torvane::sim::test
