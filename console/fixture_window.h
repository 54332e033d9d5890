#pragma once
// The simulated fixture of `torvane --simulate`: a seat/remove switch and a
// pass, fail and in-use lamp per position, wired to the simulated PCI DIO
// card (inputs and output words), and the supply relay latch of the
// simulated printer port. With it "LCA Mode" can be tried without hardware:
// seating a handset starts its position, taking it out during the job
// cancels it, and the lamps show the results.

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;

namespace torvane {
class SimulatedParallelPort;
}

namespace torvane::console {

class DioStation;

class FixtureWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPositions = 8;

  // `dio`: the console's DIO thread, which alone calls the card library;
  // `relays`: the simulated printer port, or null.
  FixtureWindow(DioStation& dio, const SimulatedParallelPort* relays, QWidget* parent = nullptr);

  // The fixture of `console`'s simulated station: a window of the console's
  // own, since the console runs modal and blocks the clicks of every window
  // that is not its own; shown, beside it, once the console is shown.
  static std::unique_ptr<FixtureWindow> OpenBeside(QWidget& console, DioStation& dio,
                                                   const SimulatedParallelPort* relays);

  // Moves the window beside `console` on the console's screen, never over
  // it: to its right, else to its left, else below or above it, moving the
  // console along when that makes the room; on a screen too small for both,
  // to the screen's bottom right corner.
  void PlaceBeside(QWidget& console);

  // Seats (or removes) the handset of position `n` (1..8).
  void Seat(int n, bool seated);
  // Lamps as last read (bit n-1 for position n).
  std::uint8_t pass_lamps() const { return pass_; }
  std::uint8_t fail_lamps() const { return fail_; }
  // Every pass / fail lamp that was seen lit since the window opened.
  std::uint8_t pass_lamps_seen() const { return pass_seen_; }
  std::uint8_t fail_lamps_seen() const { return fail_seen_; }

 private:
  void Refresh();
  void Show(std::uint16_t lamps, std::uint16_t in_use);

  DioStation& dio_;
  const SimulatedParallelPort* relays_;
  std::uint16_t inputs_ = 0;
  std::uint8_t pass_ = 0, fail_ = 0, pass_seen_ = 0, fail_seen_ = 0;
  std::array<QPushButton*, kPositions> seats_{};
  std::array<QLabel*, kPositions> pass_labels_{}, fail_labels_{}, use_labels_{}, relay_labels_{};
  QTimer* timer_ = nullptr;
  bool refresh_pending_ = false;  // window's thread only
};

}  // namespace torvane::console
