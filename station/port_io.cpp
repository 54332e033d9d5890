/*
 * Keeps an in-memory port space under one mutex. Out stores a value and records it; Set stores a
 * value without recording it.
 */
#include "station/port_io.h"

namespace torvane {

std::uint8_t SimulatedPortIo::In(std::uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = ports_.find(port);
  // A port never set or written reads 0, not the 0xFF of an unreadable port.
  return it != ports_.end() ? it->second : 0;
}

void SimulatedPortIo::Out(std::uint16_t port, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ports_[port] = value;
  writes_.push_back({port, value});
}

void SimulatedPortIo::Set(std::uint16_t port, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No entry goes into writes(), so that list holds only Out calls.
  ports_[port] = value;
}

std::vector<SimulatedPortIo::Write> SimulatedPortIo::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

}  // namespace torvane
