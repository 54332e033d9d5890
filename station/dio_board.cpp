#include "station/dio_board.h"

#include "station/port_io.h"

namespace torvane {

bool DioBoard::IsaReachable() const { return ports_ != nullptr && ports_->Available(); }

bool DioBoard::SearchPci() { return card_.Search() != 0; }

std::uint8_t DioBoard::ReadInputs() {
  if (type_ == BoardType::kPci) return static_cast<std::uint8_t>(card_.Read(kPciLampCard) & 0xFF);
  return IsaReachable() ? ports_->In(kIsaInputs) : 0;
}

std::uint8_t DioBoard::RisingEdges() {
  rising_.previous = rising_.current;
  rising_.current = ReadInputs();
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
  if (type_ == BoardType::kIsa) {
    if (!IsaReachable()) return std::nullopt;
    pulse.isa = true;
    pulse.port = passed ? kIsaPassLamps : kIsaFailLamps;
    pulse.before = ports_->In(pulse.port);
    ports_->Out(pulse.port, static_cast<std::uint8_t>(pulse.before | (1u << bit)));
    return pulse;
  }
  pulse.before = card_.DORead(kPciLampCard);
  const int lamp = passed ? bit : bit + 8;
  card_.Write(kPciLampCard, static_cast<std::uint16_t>(pulse.before | (1u << lamp)));
  return pulse;
}

void DioBoard::EndLampPulse(const LampPulse& pulse) {
  if (pulse.isa) {
    if (IsaReachable()) ports_->Out(pulse.port, static_cast<std::uint8_t>(pulse.before));
    return;
  }
  card_.Write(kPciLampCard, pulse.before);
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
