/*
 * Builds outgoing service command frames, decodes received bytes one at a time into
 * zero-terminated frames, and pulls result texts out of decoded frames. DecodeServiceByte keeps
 * its progress in a ServiceDecoder between calls, and Store drops a frame that outgrows the
 * buffer. ExtractResultText reads the frame the decoder completed.
 */
#include "service/service_frame.h"

#include <cstring>

namespace torvane {

bool FrameServiceCommand(std::string_view command, std::uint8_t* buffer, std::size_t* length) {
  *length = 0;
  const std::size_t end = command.find('\0');
  if (end != std::string_view::npos) command = command.substr(0, end);
  // At the limit, 255 bytes that all need escaping take 510 bytes; with the start and end bytes
  // that is exactly 512, the buffer size.
  if (command.size() > kServiceCommandMaxLength) return false;
  std::size_t n = 0;
  buffer[n++] = kServiceFrameStart;
  for (char ch : command) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == kServiceEscape || b == kServiceFrameEnd) buffer[n++] = kServiceEscape;
    buffer[n++] = b;
  }
  buffer[n++] = kServiceFrameEnd;
  *length = n;
  return true;
}

namespace {

void Store(ServiceDecoder& state, std::uint8_t byte) {
  // The last place is kept for the terminating zero.
  if (state.position + 1 >= kServiceFrameBufferSize) {
    state.overflow = true;
    return;
  }
  state.frame[state.position++] = byte;
}

}  // namespace

bool DecodeServiceByte(ServiceDecoder& state, std::uint8_t byte) {
  // An escaped byte is stored as data, even when it is the frame end or skip start byte.
  if (state.escape) {
    state.escape = false;
    Store(state, byte);
    return false;
  }
  if (state.skipping) {
    if (byte == kServiceSkipEnd) state.skipping = false;
    return false;
  }
  switch (byte) {
    case kServiceEscape:
      state.escape = true;
      return false;
    case kServiceSkipStart:
      state.skipping = true;
      return false;
    case kServiceFrameEnd:
      if (state.overflow) {
        state.Reset();
        return false;
      }
      state.frame[state.position] = 0;
      return true;
    default:
      Store(state, byte);
      return false;
  }
}

bool ExtractResultText(const std::uint8_t* frame, std::string* text, std::size_t capacity) {
  const char* body;
  bool drop_line_feed;
  if (frame[0] == kServiceResultText) {
    body = reinterpret_cast<const char*>(frame + 1);
    drop_line_feed = true;
  } else if (frame[0] == kServiceResultPrefix && frame[1] == kServiceResultText) {
    body = reinterpret_cast<const char*>(frame + 2);
    drop_line_feed = false;
  } else {
    return false;
  }
  // Bounded by what is left of the frame buffer after the prefix bytes.
  const std::size_t room = kServiceFrameBufferSize - static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(body) - frame);
  std::size_t n = ::strnlen(body, room);
  if (drop_line_feed && n > 0 && body[n - 1] == '\n') --n;
  if (capacity == 0) {
    text->clear();
  } else {
    // With capacity 200 and a 250-character text, 199 characters are kept.
    text->assign(body, n < capacity ? n : capacity - 1);
  }
  return true;
}

}  // namespace torvane
