/*
 * Simulates the printer port. It records each write and keeps the data register. A latch control
 * byte copies that register into its group's latch, the way the relays see it.
 */
#include "station/parallel_port.h"

namespace torvane {

namespace {

// The control bytes that latch the data into the group's relays.
constexpr std::uint8_t kLatchGroup1 = 0xC1;
constexpr std::uint8_t kLatchGroup2 = 0xC7;

}  // namespace

void SimulatedParallelPort::DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.push_back({port, value});
  if (port == kParallelPortData) data_ = value;
  // Only the two latch bytes copy the data; the select byte 0xC3 and any other control value are
  // only recorded.
  if (port == kParallelPortControl && value == kLatchGroup1) latches_[0] = data_;
  if (port == kParallelPortControl && value == kLatchGroup2) latches_[1] = data_;
}

std::vector<SimulatedParallelPort::Write> SimulatedParallelPort::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::uint8_t SimulatedParallelPort::latch(int group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any group other than 0 reads the second latch.
  return latches_[group == 0 ? 0 : 1];
}

}  // namespace torvane
