#pragma once
// The supply relay routine of the digital I/O boards: switches the supply of
// a group of four slots to follow the busy table. The worker calls it at job
// start and end with the digital-output lock held (only when the old-jig
// flag is clear); the station hardware provides the implementation.

#include <cstdint>
#include <string>

namespace torvane {

class WorkerSharedState;

class SupplyRelays {
 public:
  virtual ~SupplyRelays() = default;
  // `slot_number` is 1..8; `shared` gives the busy table to read. False when
  // the relays could not be switched (problem() says why): the handsets of
  // the group then stay without supply, or keep it.
  virtual bool SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) = 0;
  // Why the relays cannot be switched, one line; empty while they can.
  virtual std::string problem() const { return {}; }
};

}  // namespace torvane
