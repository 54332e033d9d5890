#pragma once
// The byte framing of the handset's service texts. Commands go out as 0x00,
// the text with 0x10 and 0x16 escaped by 0x10, then 0x16. Incoming data is
// cut into frames at each unescaped 0x16; 0x1B starts a section the handset
// uses for its own output, skipped up to the next 0x00. A frame that starts
// with 0xFC (or 0x01 0xFC) carries a result text; every other frame is
// status or trace output and is of no interest to the station.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::uint8_t kServiceFrameStart = 0x00;
inline constexpr std::uint8_t kServiceEscape = 0x10;
inline constexpr std::uint8_t kServiceFrameEnd = 0x16;
inline constexpr std::uint8_t kServiceSkipStart = 0x1B;
inline constexpr std::uint8_t kServiceSkipEnd = 0x00;
inline constexpr std::uint8_t kServiceResultText = 0xFC;
inline constexpr std::uint8_t kServiceResultPrefix = 0x01;

// Outgoing and incoming frames are built in buffers of this size; a command
// text of 255 characters fits even with every byte escaped.
inline constexpr std::size_t kServiceFrameBufferSize = 512;
inline constexpr std::size_t kServiceCommandMaxLength = 255;
// The caller's result text buffer: up to 199 characters and the terminator.
inline constexpr std::size_t kServiceResultTextSize = 200;

// Builds the frame of `command` (which ends at its first zero byte, if any)
// into `buffer` (kServiceFrameBufferSize bytes). False, with nothing built,
// for a command longer than kServiceCommandMaxLength.
bool FrameServiceCommand(std::string_view command, std::uint8_t* buffer, std::size_t* length);

// The state of one read: escape pending, inside a skipped section, and the
// frame collected so far (zero-terminated once complete).
struct ServiceDecoder {
  bool escape = false;
  bool skipping = false;
  // More bytes came than the buffer holds: the frame is dropped at its end.
  bool overflow = false;
  std::size_t position = 0;
  std::uint8_t frame[kServiceFrameBufferSize] = {};

  void Reset() { *this = ServiceDecoder{}; }
};

// Feeds one received byte. True when it completed a frame, which then lies
// zero-terminated in `state.frame`; the caller resets the state before the
// next frame. A frame longer than the buffer never completes: it is dropped
// and decoding starts afresh after its end.
bool DecodeServiceByte(ServiceDecoder& state, std::uint8_t byte);

// True for a result text frame, with the text in `*text`: after 0xFC with
// one trailing line feed removed, after 0x01 0xFC unchanged. A text longer
// than `capacity` - 1 characters is cut to that length.
bool ExtractResultText(const std::uint8_t* frame, std::string* text,
                       std::size_t capacity = kServiceResultTextSize);

}  // namespace torvane
