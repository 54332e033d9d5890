/*
 * Each probe passes every call on to the object it wraps and appends each write to its own list.
 * The lamp probes also OR one forced bit into reads of the input position. LatchedByte scans a
 * recorded list for the data byte that a given control write latched.
 */
#include "cli/dio_probes.h"

namespace torvane::cli {

void LampCardProbe::Write(std::int8_t card, std::uint16_t value) {
  // The card is mapped once, so the logged index and the card written are the same, and a write to
  // card 0 is logged under lamp_card_.
  const std::int8_t mapped = Mapped(card);
  writes_.push_back({static_cast<std::uint16_t>(mapped), value});
  card_.Write(mapped, value);
}

std::uint16_t LampCardProbe::Read(std::int8_t card) {
  const std::uint16_t word = card_.Read(Mapped(card));
  // The forced bit is tested against the caller's index, before mapping, so only reads of
  // DioBoard's lamp card see the slot as seated.
  return card == DioBoard::kPciLampCard ? static_cast<std::uint16_t>(word | forced_) : word;
}

std::uint8_t IsaPortProbe::In(std::uint16_t port) {
  const std::uint8_t value = ports_.In(port);
  return port == DioBoard::kIsaInputs ? static_cast<std::uint8_t>(value | forced_) : value;
}

void IsaPortProbe::Out(std::uint16_t port, std::uint8_t value) {
  writes_.push_back({port, value});
  ports_.Out(port, value);
}

std::vector<ProbeWrite> ParallelPortProbe::TakeWrites() {
  std::vector<ProbeWrite> taken;
  taken.swap(writes_);
  return taken;
}

void ParallelPortProbe::DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) {
  writes_.push_back({port, value});
  port_.DlPortWritePortUchar(port, value);
}

std::optional<std::uint8_t> LatchedByte(const std::vector<ProbeWrite>& writes, std::uint8_t latch_control) {
  std::optional<std::uint8_t> data, latched;
  for (const ProbeWrite& w : writes) {
    if (w.port == kParallelPortData) data = static_cast<std::uint8_t>(w.value);
    // The last matching control write wins; one that comes before any data write leaves the result
    // empty.
    if (w.port == kParallelPortControl && w.value == latch_control) latched = data;
  }
  return latched;
}

}  // namespace torvane::cli
