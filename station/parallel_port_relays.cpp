/*
 * Drives the supply relays. It computes the latch byte for the asking slot's whole group from the
 * busy table, then writes select, data and latch control to the printer port, with a wait after
 * each write.
 */
#include "station/parallel_port_relays.h"

#include "job/worker_shared_state.h"
#include "station/parallel_port.h"

namespace torvane {

namespace {

constexpr std::uint8_t kPositionPattern[4] = {0xFE, 0xFB, 0xEF, 0xBF};

}  // namespace

std::uint8_t RelayLatchByte(std::uint32_t slot_number, const WorkerSharedState& shared) {
  const std::uint32_t first = slot_number <= 4 ? 0 : 4;  // slot index of the group's position 0
  std::uint8_t data = 0xFF;
  for (std::uint32_t p = 0; p < 4; ++p) {
    // Each busy position clears its own bit. With positions 0 and 2 busy: 0xFF & 0xFE & 0xEF =
    // 0xEE.
    if (shared.Busy(first + p) != 0) data &= kPositionPattern[p];
  }
  return data;
}

bool ParallelPortRelays::SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) {
  if (!port_.Available()) return false;
  port_.DlPortWritePortUchar(kParallelPortControl, kControlSelect);
  sleep_(kRegisterWait);
  port_.DlPortWritePortUchar(kParallelPortData, RelayLatchByte(slot_number, shared));
  sleep_(kRegisterWait);
  // The latch byte is written only after the data, so the relays take the new byte.
  port_.DlPortWritePortUchar(kParallelPortControl, slot_number <= 4 ? kControlLatchGroup1 : kControlLatchGroup2);
  sleep_(kRegisterWait);
  return true;
}

std::string ParallelPortRelays::problem() const {
  if (port_.Available()) return {};
  const std::string why = port_.problem();
  return why.empty() ? "the printer port is not available" : why;
}

}  // namespace torvane
