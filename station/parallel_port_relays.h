#pragma once
// The handsets' supply relays of the new-type jig, on the printer port: one
// 8-bit latch per group of four slots (1-4, 5-8); slot position p (0-3 in
// its group) owns data bit 2p, cleared while the slot is busy. The byte
// carries the busy state of the whole group, whichever slot asked.

#include <chrono>
#include <cstdint>
#include <string>

#include "job/supply_relays.h"
#include "station/station_sleep.h"

namespace torvane {

class ParallelPort;

class ParallelPortRelays : public SupplyRelays {
 public:
  static constexpr std::uint8_t kControlSelect = 0xC3;
  static constexpr std::uint8_t kControlLatchGroup1 = 0xC1;  // slots 1-4
  static constexpr std::uint8_t kControlLatchGroup2 = 0xC7;  // slots 5-8
  static constexpr std::chrono::milliseconds kRegisterWait{100};

  ParallelPortRelays(ParallelPort& port, StationSleep sleep) : port_(port), sleep_(std::move(sleep)) {}

  // Called with the digital-output lock held. A port that did not open is
  // not written (false).
  bool SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) override;
  std::string problem() const override;

 private:
  ParallelPort& port_;
  StationSleep sleep_;
};

// The latch byte of slot `slot_number`'s group for the busy table.
std::uint8_t RelayLatchByte(std::uint32_t slot_number, const WorkerSharedState& shared);

}  // namespace torvane
