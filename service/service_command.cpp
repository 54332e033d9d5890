#include "service/service_command.h"

#include <chrono>
#include <vector>

#include "platform/text.h"
#include "service/service_port.h"

namespace torvane {

bool ReadServiceResult(ServicePort& port, std::string* text, std::uint32_t timeout_ms, std::size_t capacity) {
  if (!port.connected()) return false;
  if (timeout_ms == 0) timeout_ms = port.response_timeout_ms();
  ServiceDecoder decoder;
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!port.connected() || port.StopRequested()) return false;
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
  std::string failure;
  return SendServiceCommand(port, command, result, &failure, capacity);
}

bool SendServiceCommand(ServicePort& port, std::string_view command, std::string* result, std::string* failure,
                        std::size_t capacity) {
  failure->clear();
  if (!port.connected()) {
    *failure = "service port not open";
    return false;
  }
  std::uint8_t frame[kServiceFrameBufferSize];
  std::size_t length = 0;
  if (!FrameServiceCommand(command, frame, &length)) {
    *failure = "command does not fit a frame";
    return false;
  }
  // Each step's failure is read from a fresh message: an older one would
  // name a failure that is no longer the case.
  port.ClearLastError();
  // A send that failed still waits for the result text: the handset may
  // have taken enough of the frame to answer.
  if (!port.BrennickSerTransmitBin(frame, length)) *failure = "Send: " + ServiceFailureReason(port.last_error());
  if (!port.connected()) return false;
  port.ClearLastError();
  if (ReadServiceResult(port, result, 0, capacity)) {
    failure->clear();
    return true;
  }
  if (port.StopRequested()) {
    *failure = "stopped";
  } else if (failure->empty()) {
    // A handset that talks but sends no result text leaves no port failure.
    *failure = "Read-back: " + (port.last_error().empty()
                                    ? Format("no result text within %u ms",
                                             static_cast<unsigned>(port.response_timeout_ms()))
                                    : ServiceFailureReason(port.last_error()));
  }
  return false;
}

std::string ServiceFailureReason(const std::string& last_error) {
  const std::size_t colon = last_error.find(": ");
  if (colon == std::string::npos || last_error.find(' ') < colon) return last_error;
  return last_error.substr(colon + 2);
}

bool EnterTraceMode(ServicePort& port) {
  // The handset answers none of these; a send that failed shows later as a
  // missing result text.
  auto send = [&port](const void* bytes, std::size_t length) { (void)port.BrennickSerTransmitBin(bytes, length); };
  send(kTraceModeCommand.data(), kTraceModeCommand.size());
  if (port.SleepUnlessStopped(kTraceModeCommandPause)) return false;
  const std::vector<std::uint8_t> frame_ends(kTraceModeFrameEnds, kServiceFrameEnd);
  send(frame_ends.data(), frame_ends.size());
  if (port.SleepUnlessStopped(kTraceModeFlushPause)) return false;
  const std::uint8_t v_and_l[] = {'V', kServiceFrameEnd, 'L', kServiceFrameEnd};
  send(v_and_l, sizeof v_and_l);
  if (port.StopRequested()) return false;
  const std::uint8_t z[] = {'Z', kServiceFrameEnd};
  send(z, sizeof z);
  if (port.SleepUnlessStopped(kTraceModeSettlePause)) return false;
  return port.BrennickSerClear();
}

}  // namespace torvane
