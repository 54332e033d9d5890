#include "station/station_serial_line.h"

#include "platform/trace.h"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool StationSerialLine::Open() {
  if (link_.IsOpen()) link_.Close();
  pending_ = -1;
  byte_timeout_ms_ = 0;
  if (!link_.Open(com_, kBaud)) return false;
  if (!link_.SetInstrumentLine(kBaud, 8, 0, 0) || !link_.SetWriteTimeout(kWriteSliceMs)) {
    link_.Close();
    return false;
  }
  // SetInstrumentLine leaves the driver's total time-out; the line read
  // keeps its own bound and sets the per-byte wait itself.
  byte_timeout_ms_ = DownloadLink::kInstrumentTimeoutMs;
  return true;
}

bool StationSerialLine::WriteLine(std::string_view text, bool trace) {
  if (trace) Trace("==> %.*s", static_cast<int>(text.size()), text.data());
  return WriteBytes(text);
}

bool StationSerialLine::WriteBytes(std::string_view bytes) {
  if (!link_.IsOpen()) return false;
  // Written in slices of the driver's short write time-out: one endless
  // write could be ended neither by the bound nor by a stop. The first
  // slice goes out even when stopping, so the last words of a closing
  // station still reach a line that takes them.
  const auto deadline = Clock::now() + write_bound_;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    std::size_t written = 0;
    // A refused write (a device that has gone) is not retried.
    if (!link_.Send(bytes.data() + sent, bytes.size() - sent, &written)) return false;
    sent += written;
    if (sent == bytes.size()) break;
    if (Stopping() || link_.device_gone() || Clock::now() >= deadline) return false;
  }
  return true;
}

bool StationSerialLine::SetByteTimeout(std::uint32_t ms) {
  if (ms == byte_timeout_ms_) return true;
  if (!link_.SetReadTimeout(ms)) return false;
  byte_timeout_ms_ = ms;
  return true;
}

bool StationSerialLine::ReadByte(char* byte, std::uint32_t ms) {
  return SetByteTimeout(ms) && link_.Read(byte, 1) == 1;
}

std::string StationSerialLine::ReadLine(std::size_t capacity) {
  std::string line;
  // A line that cannot take the per-byte wait would spin until the bound.
  if (capacity < 2 || !link_.IsOpen() || !SetByteTimeout(kByteReadMs)) return line;
  const auto deadline = Clock::now() + kLineReadBound;
  Trace("<== ");
  while (line.size() < capacity - 1) {
    char c = 0;
    if (pending_ >= 0) {
      c = static_cast<char>(pending_);
      pending_ = -1;
    } else if (!ReadByte(&c, kByteReadMs)) {
      if (Clock::now() >= deadline || Stopping()) break;
      continue;
    }
    line.push_back(c);
    Trace("%c ", c);
    if (c == '\n') break;
    if (c == '\r') {
      char next = 0;
      if (line.size() < capacity - 1 && ReadByte(&next, kLineFeedWaitMs)) {
        if (next == '\n') {
          line.push_back(next);
          Trace("%c ", next);
        } else {
          pending_ = static_cast<unsigned char>(next);
        }
      }
      break;
    }
    if (Clock::now() >= deadline) break;
  }
  Trace("\r\n");
  return line;
}

bool LineBeginsWith(std::string_view line, std::string_view expected) {
  return line.substr(0, expected.size()) == expected;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string PrintableLine(std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : WithoutLineEnd(line)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
  }
  return text;
}

}  // namespace torvane
