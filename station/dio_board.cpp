/*
 * Reads the handset-seated inputs and drives the in-use outputs and the pass and fail lamps on
 * either an ISA port board or a PCI card, as type_ selects. Rising and falling edges keep separate
 * previous and current snapshots, so each compares against its own last read, and Prime aligns
 * both with the present inputs. Lamp pulses are counted per lamp, so overlapping pulses of one
 * lamp put back the state it had before the first of them.
 */
#include "station/dio_board.h"

#include "station/port_io.h"

namespace torvane {

bool DioBoard::IsaReachable() const { return ports_ != nullptr && ports_->Available(); }

bool DioBoard::SearchPci() { return card_.Search() != 0; }

std::uint8_t DioBoard::ReadInputs() {
  // Only the low byte of the card's read is kept, one bit per slot. An unreachable ISA board reads
  // as no handsets seated.
  if (type_ == BoardType::kPci) return static_cast<std::uint8_t>(card_.Read(kPciLampCard) & 0xFF);
  return IsaReachable() ? ports_->In(kIsaInputs) : 0;
}

std::uint8_t DioBoard::RisingEdges() {
  rising_.previous = rising_.current;
  rising_.current = ReadInputs();
  // For example, previous 0b0011 and current 0b0110 give 0b0100 as the rising edges.
  return static_cast<std::uint8_t>(~rising_.previous & rising_.current);
}

std::uint8_t DioBoard::FallingEdges() {
  falling_.previous = falling_.current;
  falling_.current = ReadInputs();
  return static_cast<std::uint8_t>(falling_.previous & ~falling_.current);
}

void DioBoard::Prime() {
  const std::uint8_t now = ReadInputs();
  rising_ = {now, now};
  falling_ = {now, now};
}

void DioBoard::WriteInUseMask(bool on, std::uint8_t mask) {
  const std::uint8_t value = on ? mask : 0;
  if (type_ == BoardType::kIsa) {
    if (IsaReachable()) ports_->Out(kIsaInUse, value);
  } else if (on) {
    card_.Write(kPciInUseCard, value);
  }
}

void DioBoard::PulseLamp(int slot, bool passed) {
  const std::optional<LampPulse> pulse = BeginLampPulse(slot, passed);
  if (!pulse) return;
  sleep_(kLampPulse);
  EndLampPulse(*pulse);
}

std::optional<DioBoard::LampPulse> DioBoard::BeginLampPulse(int slot, bool passed) {
  const int bit = slot - 1;
  if ((ReadInputs() & (1u << bit)) == 0) return std::nullopt;  // the handset is gone
  LampPulse pulse;
  pulse.isa = type_ == BoardType::kIsa;
  // Lamps 0..7 are pass lamps and 8..15 are fail lamps, so slot 3 failing uses lamp 10 (fail port,
  // bit 2).
  pulse.lamp = passed ? bit : bit + 8;
  if (pulse.isa && !IsaReachable()) return std::nullopt;
  const bool was_lit = SetLamp(pulse, true);
  // Only the first of overlapping pulses records whether the lamp was already lit. Later pulses
  // would see it lit by the pulse itself.
  if (pulses_running_[pulse.lamp]++ == 0) {
    const std::uint16_t mask = static_cast<std::uint16_t>(1u << pulse.lamp);
    lit_before_pulses_ = static_cast<std::uint16_t>(was_lit ? lit_before_pulses_ | mask : lit_before_pulses_ & ~mask);
  }
  return pulse;
}

void DioBoard::EndLampPulse(const LampPulse& pulse) {
  if (pulse.lamp < 0 || pulse.lamp >= kLamps || pulses_running_[pulse.lamp] == 0) return;
  // Another pulse of the same lamp still holds it lit; the other lamps of
  // the word are not this pulse's to put back, they may be mid-pulse.
  if (--pulses_running_[pulse.lamp] != 0) return;
  if (pulse.isa && !IsaReachable()) return;
  SetLamp(pulse, ((lit_before_pulses_ >> pulse.lamp) & 1u) != 0);
}

bool DioBoard::SetLamp(const LampPulse& pulse, bool on) {
  if (pulse.isa) {
    const std::uint16_t port = pulse.lamp < 8 ? kIsaPassLamps : kIsaFailLamps;
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (pulse.lamp % 8));
    const std::uint8_t now = ports_->In(port);
    ports_->Out(port, static_cast<std::uint8_t>(on ? now | mask : now & ~mask));
    // Returns whether the lamp was lit before this write.
    return (now & mask) != 0;
  }
  const std::uint16_t mask = static_cast<std::uint16_t>(1u << pulse.lamp);
  const std::uint16_t now = card_.DORead(kPciLampCard);
  card_.Write(kPciLampCard, static_cast<std::uint16_t>(on ? now | mask : now & ~mask));
  return (now & mask) != 0;
}

void DioBoard::ClearAtStartup() {
  if (type_ == BoardType::kIsa) {
    if (!IsaReachable()) return;
    for (std::uint16_t port : {kIsaPassLamps, kIsaFailLamps, kIsaInUse, kIsaSpare}) {
      ports_->Out(port, 0);
      sleep_(kClearGap);
    }
    return;
  }
  card_.Write(kPciLampCard, 0);
  sleep_(kClearGap);
  card_.Write(kPciInUseCard, 0);
}

void DioBoard::ClearAtExit() {
  if (type_ == BoardType::kIsa) {
    if (!IsaReachable()) return;
    // The input port among them, as the station has always done.
    const std::uint16_t ports[] = {kIsaInUse, kIsaPassLamps, kIsaInputs};
    // Gaps go only between the writes, none after the last one.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i > 0) sleep_(kClearGap);
      ports_->Out(ports[i], 0);
    }
    return;
  }
  card_.Write(kPciLampCard, 0);
  card_.Write(kPciInUseCard, 0);
}

}  // namespace torvane
