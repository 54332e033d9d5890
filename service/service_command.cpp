#include "service/service_command.h"

#include <chrono>
#include <thread>
#include <vector>

#include "service/service_port.h"

namespace torvane {

bool ReadServiceResult(ServicePort& port, int index, std::string* text, std::uint32_t timeout_ms,
                       std::size_t capacity) {
  if (!port.connected()) return false;
  if (timeout_ms == 0) {
    std::uint32_t port_timeout = 0;
    if (BrennickSerGetTimeout(port.open_flag(), index, &port_timeout)) timeout_ms = port_timeout;
  }
  ServiceDecoder decoder;
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!port.connected()) return false;
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    if (BrennickSerReceiveBin(port.open_flag(), index, &byte, 1, &got) && got == 1 &&
        DecodeServiceByte(decoder, byte)) {
      if (ExtractResultText(decoder.frame, text, capacity)) return true;
      decoder.Reset();
    }
    // A port that was closed under the call fails every receive at once.
    if (port.open_flag()->load() == 0 || !CheckValidHandle(index)) return false;
    if (std::chrono::steady_clock::now() - start > timeout) return false;
  }
}

bool SendServiceCommand(ServicePort& port, int index, std::string_view command, std::string* result,
                        std::size_t capacity) {
  if (!port.connected()) return false;
  std::uint8_t frame[kServiceFrameBufferSize];
  std::size_t length = 0;
  if (!FrameServiceCommand(command, frame, &length)) return false;
  std::uint32_t written = 0;
  // A send that failed shows as a missing result text below.
  (void)BrennickSerTransmitBin(port.open_flag(), index, frame, static_cast<std::uint32_t>(length), &written);
  if (!port.connected()) return false;
  return ReadServiceResult(port, index, result, 0, capacity);
}

bool EnterTraceMode(ServicePort& port, int index) {
  ServiceOpenFlag* open = port.open_flag();
  std::uint32_t written = 0;
  auto send = [&](const void* bytes, std::size_t length) {
    (void)BrennickSerTransmitBin(open, index, bytes, static_cast<std::uint32_t>(length), &written);
  };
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
  return BrennickSerClear(open, index) != 0;
}

}  // namespace torvane
