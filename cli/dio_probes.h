#pragma once
// What torvane-cli dio puts between the station's digital I/O code and the
// hardware, so that a technician sees exactly what the station's own routines
// (the lamp pulse, the supply relay routine) wrote: each probe passes every
// access on and records the writes. The lamp probes can also make one
// position read as seated, for pulsing a lamp with no handset in the fixture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/dio_board.h"
#include "station/parallel_port.h"
#include "station/port_io.h"

namespace torvane::cli {

// One byte or word written: to an I/O port (ISA board, printer port) or to a
// card's output word (PCI; `port` is then the card index).
struct ProbeWrite {
  std::uint16_t port;
  std::uint16_t value;
};

// The PCI card as DioBoard sees it. DioBoard drives its lamps on card 0 (the
// station's wiring); the probe puts card `lamp_card` in that place.
class LampCardProbe : public PciDioCard {
 public:
  LampCardProbe(PciDioCard& card, std::int8_t lamp_card) : card_(card), lamp_card_(lamp_card) {}

  // From now on the input bit of slot `slot` (1-8) of the lamp card reads 1.
  void ForceSeated(int slot) { forced_ = static_cast<std::uint16_t>(1u << (slot - 1)); }
  const std::vector<ProbeWrite>& writes() const { return writes_; }

  std::uint8_t Search() override { return card_.Search(); }
  void Write(std::int8_t card, std::uint16_t value) override;
  std::uint16_t DORead(std::int8_t card) override { return card_.DORead(Mapped(card)); }
  std::uint16_t Read(std::int8_t card) override;
  void End() override { card_.End(); }

 private:
  std::int8_t Mapped(std::int8_t card) const { return card == DioBoard::kPciLampCard ? lamp_card_ : card; }

  PciDioCard& card_;
  std::int8_t lamp_card_;
  std::uint16_t forced_ = 0;
  std::vector<ProbeWrite> writes_;
};

// The ISA board's ports as DioBoard sees them.
class IsaPortProbe : public PortIo {
 public:
  explicit IsaPortProbe(PortIo& ports) : ports_(ports) {}

  // From now on the input bit of slot `slot` (1-8) reads 1.
  void ForceSeated(int slot) { forced_ = static_cast<std::uint8_t>(1u << (slot - 1)); }
  const std::vector<ProbeWrite>& writes() const { return writes_; }

  bool Available() const override { return ports_.Available(); }
  std::string problem() const override { return ports_.problem(); }
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

 private:
  PortIo& ports_;
  std::uint8_t forced_ = 0;
  std::vector<ProbeWrite> writes_;
};

// The printer port as the supply relay routine sees it.
class ParallelPortProbe : public ParallelPort {
 public:
  explicit ParallelPortProbe(ParallelPort& port) : port_(port) {}

  // The writes since the last call, and forgets them.
  std::vector<ProbeWrite> TakeWrites();

  bool Available() const override { return port_.Available(); }
  void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) override;

 private:
  ParallelPort& port_;
  std::vector<ProbeWrite> writes_;
};

// The data byte among `writes` that the last write to the control register
// latched (the data register's last value before it); none when nothing was
// latched.
std::optional<std::uint8_t> LatchedByte(const std::vector<ProbeWrite>& writes, std::uint8_t latch_control);

}  // namespace torvane::cli
