#pragma once
// The simulated card driver, for tests and for running the station without
// the hardware. It answers every driver request for one or more simulated
// PLX 9050 DIO cards and records each request it was sent.
//
// A simulated card presents itself like the real one: vendor 0x10B5, device
// 0x9050; BAR0 its bridge registers (memory, 128 bytes), BAR1 the same as I/O
// ports, BAR2 the input word and BAR4 the output word (both I/O, 32 bytes, or
// both memory, 4 KB, as chosen), BAR3, BAR5 and the ROM register empty, and
// an interrupt, which the library drops. Card c sits at bus 3, slot c,
// function 0, its I/O ports at 0xE000 + 0x100 c and its memory at
// 0xFEB00000 + 0x10000 c.
//
// Selected with Tamarin_SelectDriver("sim...") or TAMARIN_DRIVER=sim...; the
// library owns it. Call it from the thread that calls the library.

#include <cstddef>
#include <cstdint>

#include "tamarindll/tamarindll.h"

namespace tamarin {

enum class SimulatedSpace : std::uint8_t { kIo, kMemory };

struct SimulatedRequest {
  static constexpr std::uint32_t kMaxRecord = 708;
  enum class Kind : std::uint8_t { kOpen, kControl, kClose };
  Kind kind;
  bool ok;                        // what Open or Control returned
  std::uint32_t code;             // Control: the request code
  std::uint32_t size;             // Control: the record's size
  std::uint8_t in[kMaxRecord];    // the record as the library handed it over
  std::uint8_t out[kMaxRecord];   // the record as the driver left it
};

class SimulatedCard {
 public:
  // What the fixture's inputs present (address space 2, offset 0).
  virtual void SetInputWord(std::uint16_t value) = 0;
  virtual std::uint16_t InputWord() const = 0;
  // What drives the lamps (address space 4, offset 0).
  virtual void SetOutputWord(std::uint16_t value) = 0;
  virtual std::uint16_t OutputWord() const = 0;
  virtual SimulatedSpace Space() const = 0;
  // Another program holds the card: registrations are refused.
  virtual void SetHeldElsewhere(bool held) = 0;
  // Registered through this driver and not yet released.
  virtual bool Registered() const = 0;

 protected:
  ~SimulatedCard() = default;
};

class SimulatedDriver {
 public:
  // Absent: the driver device does not open.
  virtual void SetPresent(bool present) = 0;
  virtual void SetVersion(std::uint32_t version) = 0;
  virtual int CardCount() const = 0;
  // nullptr for an index out of range.
  virtual SimulatedCard* Card(int index) = 0;

  // The requests since the last ClearRequests, oldest first; only the newest
  // kMaxRequests are kept.
  static constexpr std::size_t kMaxRequests = 4096;
  virtual std::size_t RequestCount() const = 0;
  virtual const SimulatedRequest* Request(std::size_t index) const = 0;
  virtual void ClearRequests() = 0;
  // Handles opened and not yet closed.
  virtual int OpenHandles() const = 0;

 protected:
  ~SimulatedDriver() = default;
};

}  // namespace tamarin

// The simulated driver that the next search will use (the one chosen last by
// Tamarin_SelectDriver or TAMARIN_DRIVER), or nullptr when another backend is
// chosen. Valid until the next selection.
extern "C" TAMARIN_API tamarin::SimulatedDriver* Tamarin_SimulatedDriver(void);
