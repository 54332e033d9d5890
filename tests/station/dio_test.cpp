// The digital I/O boards and the supply relay latch, against a recording
// card, a port space in memory and a recording printer port.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/worker_shared_state.h"
#include "station/dio_board.h"
#include "station/parallel_port.h"
#include "station/parallel_port_relays.h"
#include "station/port_io.h"

namespace torvane {
namespace {

using std::chrono::milliseconds;

// Fake PCI card: every Write is logged with its card index, writes to card 0 also become what
// DORead(0) returns, and Read gives `input` for card 0 and 0 for any other card.
class RecordingCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return cards; }
  void Write(std::int8_t card, std::uint16_t value) override {
    writes.emplace_back(card, value);
    // Only card 0 carries the lamps, so only its writes feed back through DORead; card 1 writes
    // (the in-use mask) are only logged.
    if (card == 0) output = value;
  }
  std::uint16_t DORead(std::int8_t card) override { return card == 0 ? output : 0; }
  std::uint16_t Read(std::int8_t card) override { return card == 0 ? input : 0; }
  void End() override { ended = true; }

  std::uint8_t cards = 1;
  std::uint16_t input = 0;
  std::uint16_t output = 0;
  bool ended = false;
  std::vector<std::pair<int, std::uint16_t>> writes;
};

struct Rig {
  // The members are built in declaration order, so ports, card and sleeps exist before the board's
  // constructor receives them. The sleep logs each wait and returns true at once instead of
  // waiting.
  Rig() : board(&ports, card, [this](milliseconds d) { sleeps.push_back(d); return true; }) {}
  SimulatedPortIo ports;
  RecordingCard card;
  std::vector<milliseconds> sleeps;
  DioBoard board;
};

// Rising bits are after & ~before and falling bits are before & ~after. For example, 0xF0 to 0x0F
// gives rising 0x0F and falling 0xF0.
TEST(DioBoard, EdgesEachReadForThemselves) {
  struct Case {
    std::uint8_t before, after, rising, falling;
  };
  // 0x00 -> 0x05: positions 1 and 3 rise; 0x05 -> 0x04: position 1 falls.
  for (const Case& c : {Case{0x00, 0x05, 0x05, 0x00}, Case{0x05, 0x04, 0x00, 0x01}, Case{0xF0, 0x0F, 0x0F, 0xF0}}) {
    for (BoardType type : {BoardType::kPci, BoardType::kIsa}) {
      Rig rig;
      rig.board.SetBoardType(type);
      rig.card.input = c.before;
      // The ISA board reads the input port and the PCI board reads the card, so both are set and
      // one case serves both board types.
      rig.ports.Set(DioBoard::kIsaInputs, c.before);
      rig.board.Prime();
      rig.card.input = c.after;
      rig.ports.Set(DioBoard::kIsaInputs, c.after);
      EXPECT_EQ(rig.board.RisingEdges(), c.rising);
      EXPECT_EQ(rig.board.FallingEdges(), c.falling);
      // The next pass sees no change: each detector moved on by itself.
      EXPECT_EQ(rig.board.RisingEdges(), 0);
      EXPECT_EQ(rig.board.FallingEdges(), 0);
    }
  }
}

// Without SetBoardType the card gets every write, so this is the PCI path. Slot n lights bit n-1:
// bit n-1 of the low byte on a pass and of the high byte on a fail. Each lamp is lit and cleared
// around one 500 ms wait.
TEST(DioBoard, PciLampPulses) {
  Rig rig;
  rig.card.input = 0x04;  // a handset in position 3
  rig.board.PulseLamp(3, true);
  rig.board.PulseLamp(3, false);
  EXPECT_EQ(rig.card.writes, (std::vector<std::pair<int, std::uint16_t>>{{0, 0x0004}, {0, 0x0000}, {0, 0x0400}, {0, 0x0000}}));
  EXPECT_EQ(rig.sleeps, (std::vector<milliseconds>{milliseconds(500), milliseconds(500)}));
  // The handset was taken out before the job's end: no lamp.
  rig.card.writes.clear();
  // PulseLamp checks the inputs first; with position 3 empty it writes nothing at all.
  rig.card.input = 0x00;
  rig.board.PulseLamp(3, true);
  EXPECT_TRUE(rig.card.writes.empty());
}

// Lamp pulses whose 500 ms overlap, as two results less than 500 ms apart
// give them: each end puts out its own lamp only.
TEST(DioBoard, OverlappingLampPulsesEndTheirOwnLampsOnly) {
  // Steps either begin a pulse or end one begun earlier, so the order of the ends sets the overlap
  // without any timing.
  struct Step {
    int slot;      // > 0: a pulse begins on this slot; 0: pulse `end` ends
    bool passed;
    int end;       // which begun pulse (0 = the first) ends
    std::uint16_t lamps;  // pass lamps low byte, fail lamps high byte, after the step
  };
  struct Case {
    const char* what;
    std::uint16_t lit_before;
    std::vector<Step> steps;
  };
  // In "one lamp twice", ending the first pulse leaves 0x0400 lit because the second still holds
  // that lamp. In the last case, a lamp lit before its pulse began stays lit after the pulse ends.
  const std::vector<Case> cases = {
      {"two slots, ended in order", 0x0000,
       {{3, true, 0, 0x0004}, {5, true, 0, 0x0014}, {0, false, 0, 0x0010}, {0, false, 1, 0x0000}}},
      {"pass and fail, ended the other way round", 0x0000,
       {{3, true, 0, 0x0004}, {5, false, 0, 0x1004}, {0, false, 1, 0x0004}, {0, false, 0, 0x0000}}},
      {"one lamp twice", 0x0000,
       {{3, false, 0, 0x0400}, {3, false, 0, 0x0400}, {0, false, 0, 0x0400}, {0, false, 1, 0x0000}}},
      {"a lamp lit before stays lit", 0x0204,
       {{3, true, 0, 0x0204}, {5, true, 0, 0x0214}, {0, false, 0, 0x0214}, {0, false, 1, 0x0204}}},
  };
  for (const Case& c : cases) {
    for (BoardType type : {BoardType::kPci, BoardType::kIsa}) {
      SCOPED_TRACE(std::string(c.what) + (type == BoardType::kPci ? " (PCI)" : " (ISA)"));
      Rig rig;
      rig.board.SetBoardType(type);
      // With every input bit set, a handset is present in every slot, so BeginLampPulse should
      // always return a pulse.
      rig.card.input = 0xFF;
      rig.card.output = c.lit_before;
      rig.ports.Set(DioBoard::kIsaInputs, 0xFF);
      rig.ports.Set(DioBoard::kIsaPassLamps, static_cast<std::uint8_t>(c.lit_before & 0xFF));
      rig.ports.Set(DioBoard::kIsaFailLamps, static_cast<std::uint8_t>(c.lit_before >> 8));
      // Reads the lamp word back from whichever board is in use. On ISA this is the fail port
      // shifted into the high byte, ORed with the pass port.
      auto lamps = [&]() -> std::uint16_t {
        if (type == BoardType::kPci) return rig.card.output;
        return static_cast<std::uint16_t>(rig.ports.In(DioBoard::kIsaPassLamps) |
                                          (rig.ports.In(DioBoard::kIsaFailLamps) << 8));
      };
      std::vector<DioBoard::LampPulse> begun;
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.slot > 0) {
          const std::optional<DioBoard::LampPulse> pulse = rig.board.BeginLampPulse(step.slot, step.passed);
          ASSERT_TRUE(pulse.has_value());
          begun.push_back(*pulse);
        } else {
          // at() throws on a step that names a pulse never begun, so a bad table fails loudly.
          rig.board.EndLampPulse(begun.at(static_cast<std::size_t>(step.end)));
        }
        EXPECT_EQ(lamps(), step.lamps) << "step " << i;
      }
    }
  }
}

// PulseLamp ORs its bit into the port's current value: with 0x10 already lit, slot 2's fail writes
// 0x12 and then restores 0x10. The mask call with false writes 0x00 to the same port.
TEST(DioBoard, IsaLampsMaskAndClearing) {
  Rig rig;
  rig.board.SetBoardType(BoardType::kIsa);
  rig.ports.Set(DioBoard::kIsaInputs, 0x02);
  rig.ports.Set(DioBoard::kIsaFailLamps, 0x10);  // another slot's fail lamp is lit
  rig.board.PulseLamp(2, false);
  rig.board.WriteInUseMask(true, 0x83);
  rig.board.WriteInUseMask(false, 0x83);
  using W = std::vector<std::pair<int, int>>;
  W got;
  for (const auto& w : rig.ports.writes()) got.emplace_back(w.port, w.value);
  EXPECT_EQ(got, (W{{0x302, 0x12}, {0x302, 0x10}, {0x304, 0x83}, {0x304, 0x00}}));

  Rig clear;
  clear.board.SetBoardType(BoardType::kIsa);
  clear.board.ClearAtStartup();
  clear.board.ClearAtExit();
  got.clear();
  for (const auto& w : clear.ports.writes()) got.emplace_back(w.port, w.value);
  // Startup and exit clears together write zero to these ports, and the six 300 ms waits are
  // shared between the two calls.
  EXPECT_EQ(got, (W{{0x300, 0}, {0x302, 0}, {0x304, 0}, {0x306, 0}, {0x304, 0}, {0x300, 0}, {0x301, 0}}));
  EXPECT_EQ(clear.sleeps, std::vector<milliseconds>(6, milliseconds(300)));
}

TEST(DioBoard, PciInUseMaskGoesToCardOneAndOnlyWhenOn) {
  Rig rig;
  rig.board.WriteInUseMask(true, 0x05);
  rig.board.WriteInUseMask(false, 0x05);  // "Man. Mode" clears the ISA board only
  rig.board.ClearAtStartup();
  // On PCI the mask goes to card 1, the false call writes nothing, and ClearAtStartup zeroes card
  // 0 and then card 1.
  EXPECT_EQ(rig.card.writes, (std::vector<std::pair<int, std::uint16_t>>{{1, 0x05}, {0, 0}, {1, 0}}));
}

TEST(ParallelPortRelays, LatchBytesFollowTheBusyTable) {
  struct Case {
    std::vector<std::uint32_t> busy;  // slot numbers
    std::uint32_t asking;
    std::uint8_t byte;
    std::uint8_t control;
  };
  const std::vector<Case> cases = {
      {{1, 3}, 1, 0xEE, 0xC1},
      {{6}, 6, 0xFB, 0xC7},
      {{6}, 2, 0xFF, 0xC1},  // the group of the asking slot only
      {{1, 2, 3, 4}, 4, 0xAA, 0xC1},
      {{}, 8, 0xFF, 0xC7},
  };
  for (const Case& c : cases) {
    WorkerSharedState shared;
    // Slots in the cases are 1-based, and the busy table takes 0-based indices.
    for (std::uint32_t slot : c.busy) shared.SetBusy(slot - 1, 1);
    SimulatedParallelPort port;
    std::vector<milliseconds> sleeps;
    ParallelPortRelays relays(port, [&](milliseconds d) { sleeps.push_back(d); return true; });
    relays.SwitchSupplyRelays(c.asking, shared);
    const auto w = port.writes();
    // Each switch writes control 0xC3, then the data byte, then a control byte that picks the
    // group: 0xC1 for slots 1 to 4 and 0xC7 for slots 5 to 8. A 100 ms wait goes with each write.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].port, kParallelPortControl);
    EXPECT_EQ(w[0].value, 0xC3);
    EXPECT_EQ(w[1].port, kParallelPortData);
    EXPECT_EQ(w[1].value, c.byte) << "slot " << c.asking;
    EXPECT_EQ(w[2].port, kParallelPortControl);
    EXPECT_EQ(w[2].value, c.control);
    // The simulated port keeps the data byte in latch 0 or latch 1, chosen by the asking slot's
    // group.
    EXPECT_EQ(port.latch(c.asking <= 4 ? 0 : 1), c.byte);
    EXPECT_EQ(sleeps, std::vector<milliseconds>(3, milliseconds(100)));
  }
}

}  // namespace
}  // namespace torvane
