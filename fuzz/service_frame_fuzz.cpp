// The service link's byte decoding on a damaged stream from the handset,
// as the result wait runs it: frames cut at their ends, result texts taken
// out and checked for the NVM reset's confirmation. The input also goes out
// as a command: its frame must decode back to the command.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/handset_service.h"
#include "service/service_frame.h"

namespace torvane::fuzz {
namespace {

constexpr std::size_t kCapacities[] = {kServiceResultTextSize, 2, 1, 0};

void DecodeStream(const std::uint8_t* data, std::size_t size) {
  ServiceDecoder decoder;
  for (std::size_t i = 0; i < size; ++i) {
    if (!DecodeServiceByte(decoder, data[i])) continue;
    Require(decoder.position < kServiceFrameBufferSize && decoder.frame[decoder.position] == 0,
            "a complete frame lies zero-terminated in the buffer");
    for (std::size_t capacity : kCapacities) {
      std::string text;
      if (!ExtractResultText(decoder.frame, &text, capacity)) continue;
      Require(text.size() < capacity || (capacity == 0 && text.empty()), "result text cut to the capacity");
      (void)IsNvmResetConfirmed(text);
    }
    decoder.Reset();
  }
}

void FrameAndDecode(const std::uint8_t* data, std::size_t size) {
  const std::string_view command(reinterpret_cast<const char*>(data), size);
  std::uint8_t frame[kServiceFrameBufferSize];
  std::size_t length = 0;
  const bool framed = FrameServiceCommand(command, frame, &length);
  const std::string_view text = command.substr(0, command.find('\0'));
  Require(framed == (text.size() <= kServiceCommandMaxLength), "commands up to the maximum length are framed");
  if (!framed) {
    Require(length == 0, "nothing built for a refused command");
    return;
  }
  Require(length >= 2 && length <= kServiceFrameBufferSize, "frame fits its buffer");
  // 0x1B is not escaped on the way out: such a command reads differently.
  if (text.find(static_cast<char>(kServiceSkipStart)) != std::string_view::npos) return;
  ServiceDecoder decoder;
  std::size_t done_at = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (DecodeServiceByte(decoder, frame[i])) {
      done_at = i;
      break;
    }
  }
  Require(done_at == length - 1, "the frame ends at its last byte");
  Require(decoder.position == text.size() + 1 && decoder.frame[0] == kServiceFrameStart &&
              std::memcmp(decoder.frame + 1, text.data(), text.size()) == 0,
          "the frame decodes to its command");
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvane::fuzz::DecodeStream(data, size);
  torvane::fuzz::FrameAndDecode(data, size);
  return 0;
}
