#pragma once
// The supply relay routine of the digital I/O boards: switches the supply of
// a group of four slots to follow the busy table. The worker calls it at job
// start and end with the digital-output lock held (only when the old-jig
// flag is clear); the station hardware provides the implementation.

#include <cstdint>

namespace torvane {

class WorkerSharedState;

class SupplyRelays {
 public:
  virtual ~SupplyRelays() = default;
  // `slot_number` is 1..8; `shared` gives the busy table to read.
  virtual void SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) = 0;
};

}  // namespace torvane
