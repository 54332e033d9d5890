#include "service/service_command.h"

#include <chrono>
#include <thread>
#include <vector>

#include "service/service_port.h"

namespace torvane {

bool ReadServiceResult(ServicePort& port, std::string* text, std::uint32_t timeout_ms, std::size_t capacity) {
  if (!port.connected()) return false;
  if (timeout_ms == 0) timeout_ms = port.response_timeout_ms();
  ServiceDecoder decoder;
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!port.connected()) return false;
    std::uint8_t byte = 0;
    std::size_t got = 0;
    if (port.BrennickSerReceiveBin(&byte, 1, &got) && got == 1 && DecodeServiceByte(decoder, byte)) {
      if (ExtractResultText(decoder.frame, text, capacity)) return true;
      decoder.Reset();
    }
    if (std::chrono::steady_clock::now() - start > timeout) return false;
  }
}

bool SendServiceCommand(ServicePort& port, std::string_view command, std::string* result, std::size_t capacity) {
  if (!port.connected()) return false;
  std::uint8_t frame[kServiceFrameBufferSize];
  std::size_t length = 0;
  if (!FrameServiceCommand(command, frame, &length)) return false;
  // A send that failed shows as a missing result text below.
  (void)port.BrennickSerTransmitBin(frame, length);
  if (!port.connected()) return false;
  return ReadServiceResult(port, result, 0, capacity);
}

bool EnterTraceMode(ServicePort& port) {
  // The handset answers none of these; a send that failed shows later as a
  // missing result text.
  auto send = [&port](const void* bytes, std::size_t length) { (void)port.BrennickSerTransmitBin(bytes, length); };
  send(kTraceModeCommand.data(), kTraceModeCommand.size());
  std::this_thread::sleep_for(kTraceModeCommandPause);
  const std::vector<std::uint8_t> frame_ends(kTraceModeFrameEnds, kServiceFrameEnd);
  send(frame_ends.data(), frame_ends.size());
  std::this_thread::sleep_for(kTraceModeFlushPause);
  const std::uint8_t v_and_l[] = {'V', kServiceFrameEnd, 'L', kServiceFrameEnd};
  send(v_and_l, sizeof v_and_l);
  const std::uint8_t z[] = {'Z', kServiceFrameEnd};
  send(z, sizeof z);
  std::this_thread::sleep_for(kTraceModeSettlePause);
  return port.BrennickSerClear();
}

}  // namespace torvane
