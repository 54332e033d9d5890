#pragma once
// The station's digital I/O: eight position inputs (a seated handset, a
// start request) and the pass, fail and in-use lamps, on the ISA board at
// fixed ports or on the PCI card through the card library. Bit n-1 belongs
// to slot n throughout.
//
// Threads: one thread at a time (the console's DIO thread).

#include <chrono>
#include <cstdint>
#include <optional>

#include "station/station_sleep.h"

namespace torvane {

class PortIo;

// The card library's exports the station uses.
class PciDioCard {
 public:
  virtual ~PciDioCard() = default;
  virtual std::uint8_t Search() = 0;
  virtual void Write(std::int8_t card, std::uint16_t value) = 0;
  virtual std::uint16_t DORead(std::int8_t card) = 0;
  virtual std::uint16_t Read(std::int8_t card) = 0;
  virtual void End() = 0;
};

enum class BoardType : int { kIsa = 0, kPci = 1 };

class DioBoard {
 public:
  static constexpr std::uint16_t kIsaPassLamps = 0x300;
  static constexpr std::uint16_t kIsaInputs = 0x301;
  static constexpr std::uint16_t kIsaFailLamps = 0x302;
  static constexpr std::uint16_t kIsaInUse = 0x304;
  static constexpr std::uint16_t kIsaSpare = 0x306;
  // The PCI card that carries inputs and lamps, and the one addressed with
  // the in-use mask (with a single card the library ignores that write).
  static constexpr std::int8_t kPciLampCard = 0;
  static constexpr std::int8_t kPciInUseCard = 1;
  static constexpr std::chrono::milliseconds kLampPulse{500};
  static constexpr std::chrono::milliseconds kClearGap{300};

  // `ports` may be null or unavailable (no direct port access): the ISA
  // board is then not reachable.
  DioBoard(PortIo* ports, PciDioCard& card, StationSleep sleep)
      : ports_(ports), card_(card), sleep_(std::move(sleep)) {}

  void SetBoardType(BoardType type) { type_ = type; }
  BoardType board_type() const { return type_; }
  // Whether the ISA ports may be used directly.
  bool IsaReachable() const;

  // The PCI search: true when the library found a card.
  bool SearchPci();
  // The closing call of the card library.
  void EndPci() { card_.End(); }

  // The eight position inputs of the installed board.
  std::uint8_t ReadInputs();
  // Each detector reads the inputs itself and keeps its own history.
  std::uint8_t RisingEdges();
  std::uint8_t FallingEdges();
  // Both detectors start from the inputs as they are.
  void Prime();

  // The positions-in-use lamps: `mask` when `on`, else 0 (written to the ISA
  // board only).
  void WriteInUseMask(bool on, std::uint8_t mask);
  // Pulses slot `slot`'s pass (`passed`) or fail lamp for 500 ms, unless the
  // slot's handset is no longer there.
  void PulseLamp(int slot, bool passed);

  // The same pulse in two steps, for a caller that must not sit out the
  // 500 ms: Begin lights the lamp and returns the lamp that End puts out
  // (nothing when no lamp was lit); End is called kLampPulse later. Pulses
  // may overlap: End touches only its own lamp, and leaves it lit while
  // another pulse of the same lamp still runs; the last End gives the lamp
  // back the state it had before the first Begin.
  struct LampPulse {
    bool isa = false;
    int lamp = 0;  // 0-7: pass lamp of slot lamp+1, 8-15: fail lamp of slot lamp-7
  };
  std::optional<LampPulse> BeginLampPulse(int slot, bool passed);
  void EndLampPulse(const LampPulse& pulse);
  // Lamps off: at start-up and at exit.
  void ClearAtStartup();
  void ClearAtExit();

 private:
  struct Edges {
    std::uint8_t previous = 0;
    std::uint8_t current = 0;
  };

  PortIo* ports_;
  PciDioCard& card_;
  StationSleep sleep_;
  BoardType type_ = BoardType::kPci;
  Edges rising_, falling_;
  static constexpr int kLamps = 16;

  // Reads the lamp's port or word, writes it back with the lamp `on`;
  // returns whether it was lit.
  bool SetLamp(const LampPulse& pulse, bool on);

  // Per lamp (numbered as LampPulse::lamp): how many pulses have it lit, and
  // whether it was lit before the first of them.
  int pulses_running_[kLamps] = {};
  std::uint16_t lit_before_pulses_ = 0;
};

}  // namespace torvane
