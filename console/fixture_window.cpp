/*
 * Shows a window with one row per position: a seat toggle, three lamps and a supply relay label. A
 * seat toggle sets a bit of a 16-bit input word and posts that word to the DIO thread, which
 * writes it into the simulated lamp card. A 100 ms timer posts a read of both cards' output words
 * to the same thread and queues the result back to Show on the window's thread. refresh_pending_
 * keeps at most one read in flight. OpenBeside defers placing and showing to the event loop so the
 * console is laid out first.
 */
#include "console/fixture_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "console_core/dio_station.h"
#include "station/parallel_port.h"
#include "tamarindll/simulated_driver.h"

namespace torvane::console {

namespace {

// A slow DIO thread only makes ticks be skipped, since Refresh drops any tick while a read is
// pending.
constexpr int kRefreshMs = 100;

// Styles a 16×16 label as a round lamp, lit in `colour` when on and dark grey otherwise.
void Lamp(QLabel* label, bool on, const QColor& colour) {
  label->setStyleSheet(on ? QStringLiteral("background:%1; border:1px solid #444; border-radius:8px;").arg(colour.name())
                          : QStringLiteral("background:#303030; border:1px solid #444; border-radius:8px;"));
}

QLabel* LampLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(16, 16);
  Lamp(label, false, Qt::black);
  return label;
}

}  // namespace

// Row 0 holds the headings; position n (1..8) sits on grid row n and at array index n-1.
FixtureWindow::FixtureWindow(DioStation& dio, const SimulatedParallelPort* relays, QWidget* parent)
    : QWidget(parent, Qt::Window), dio_(dio), relays_(relays) {
  setWindowTitle(QStringLiteral("Simulated fixture"));
  auto* grid = new QGridLayout(this);
  const QStringList heads = {QStringLiteral("Position"), QStringLiteral("Handset"), QStringLiteral("Pass"),
                             QStringLiteral("Fail"), QStringLiteral("In use"), QStringLiteral("Supply relay")};
  for (int c = 0; c < heads.size(); ++c) grid->addWidget(new QLabel(heads[c], this), 0, c);
  for (int i = 0; i < kPositions; ++i) {
    const int n = i + 1;
    grid->addWidget(new QLabel(QStringLiteral("%1").arg(n), this), n, 0);
    seats_[i] = new QPushButton(QStringLiteral("Seat"), this);
    seats_[i]->setCheckable(true);
    seats_[i]->setObjectName(QStringLiteral("seat%1").arg(n));
    // The lambda captures the 1-based position, which Seat turns into bit n-1 of the input word.
    connect(seats_[i], &QPushButton::toggled, this, [this, n](bool on) { Seat(n, on); });
    grid->addWidget(seats_[i], n, 1);
    pass_labels_[i] = LampLabel(this);
    fail_labels_[i] = LampLabel(this);
    use_labels_[i] = LampLabel(this);
    relay_labels_[i] = new QLabel(QStringLiteral("-"), this);
    grid->addWidget(pass_labels_[i], n, 2);
    grid->addWidget(fail_labels_[i], n, 3);
    grid->addWidget(use_labels_[i], n, 4);
    grid->addWidget(relay_labels_[i], n, 5);
  }
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &FixtureWindow::Refresh);
  // Lamps stay dark until the first timeout brings a read back.
  timer_->start(kRefreshMs);
}

std::unique_ptr<FixtureWindow> FixtureWindow::OpenBeside(QWidget& console, DioStation& dio,
                                                         const SimulatedParallelPort* relays) {
  auto fixture = std::make_unique<FixtureWindow>(dio, relays, &console);
  // Queued: the console's own show places it first.
  QTimer::singleShot(0, fixture.get(), [window = fixture.get(), &console] {
    window->PlaceBeside(console);
    window->show();
  });
  return fixture;
}

void FixtureWindow::PlaceBeside(QWidget& console) {
  adjustSize();
  QScreen* screen = console.screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect c = console.frameGeometry();
  // The frame a window manager adds is not known before the window is
  // shown: take the console's.
  const QSize frame = c.size() - console.geometry().size();
  // own is the fixture's outer size, taken on the assumption that its frame matches the console's.
  const QSize own = size() + frame;
  // Beside: level with the console's top; above or below: level with its left.
  const int top = std::clamp(c.top(), area.top(), std::max(area.top(), area.bottom() + 1 - own.height()));
  const int left = std::clamp(c.left(), area.left(), std::max(area.left(), area.right() + 1 - own.width()));
  // Example: on an area 1920 wide starting at x 0, with a console framed from 0 to 1199 and a
  // fixture 600 wide, 1200 + 600 = 1800 ≤ 1920, so the fixture goes at x 1200.
  if (c.right() + 1 + own.width() <= area.right() + 1) {
    move(c.right() + 1, top);
  } else if (c.left() - own.width() >= area.left()) {
    move(c.left() - own.width(), top);
  } else if (c.width() + own.width() <= area.width()) {
    console.move(area.left(), c.top());
    move(area.left() + c.width(), top);
  } else if (c.bottom() + 1 + own.height() <= area.bottom() + 1) {
    move(left, c.bottom() + 1);
  } else if (c.top() - own.height() >= area.top()) {
    move(left, c.top() - own.height());
  } else if (c.height() + own.height() <= area.height()) {
    console.move(c.left(), area.top());
    move(left, area.top() + c.height());
  } else {
    // No arrangement fits, so the fixture goes to the area's bottom right corner, where it may
    // cover part of the console.
    move(area.right() + 1 - own.width(), area.bottom() + 1 - own.height());
  }
}

void FixtureWindow::Seat(int n, bool seated) {
  // Position n maps to bit n-1: seating position 3 sets bit 2, 0x0004.
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << (n - 1));
  inputs_ = seated ? static_cast<std::uint16_t>(inputs_ | bit) : static_cast<std::uint16_t>(inputs_ & ~bit);
  QPushButton* button = seats_[n - 1];
  // When Seat is called from code rather than by a click, the button is brought into line with its
  // signals blocked, so toggled does not call Seat a second time.
  if (button->isChecked() != seated) {
    const QSignalBlocker block(button);
    button->setChecked(seated);
  }
  button->setText(seated ? QStringLiteral("Remove") : QStringLiteral("Seat"));
  // The word is copied into the posted task, which runs later on another thread and so does not
  // read inputs_.
  const std::uint16_t word = inputs_;
  // The simulated card belongs to the thread that calls the library.
  dio_.thread().Post([word] {
    // If the driver or the card is absent, the word is dropped.
    if (tamarin::SimulatedDriver* driver = Tamarin_SimulatedDriver()) {
      if (tamarin::SimulatedCard* card = driver->Card(DioBoard::kPciLampCard)) card->SetInputWord(word);
    }
  });
}

void FixtureWindow::Refresh() {
  // One read at a time: refreshes must not pile up while the DIO thread is busy.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  // The QPointer lets the queued reply see whether the window was destroyed while the read was on
  // the DIO thread, and skip Show in that case.
  QPointer<FixtureWindow> self(this);
  dio_.thread().Post([self] {
    tamarin::SimulatedDriver* driver = Tamarin_SimulatedDriver();
    const tamarin::SimulatedCard* lamps = driver != nullptr ? driver->Card(DioBoard::kPciLampCard) : nullptr;
    const tamarin::SimulatedCard* use = driver != nullptr ? driver->Card(DioBoard::kPciInUseCard) : nullptr;
    // A missing driver or card reads as every lamp off.
    const std::uint16_t lamp_word = lamps != nullptr ? lamps->OutputWord() : 0;
    const std::uint16_t use_word = use != nullptr ? use->OutputWord() : 0;
    // Queued with the window as context, so Show runs on the window's thread and not on the DIO
    // thread.
    QMetaObject::invokeMethod(
        self.data(), [self, lamp_word, use_word] {
          if (self) self->Show(lamp_word, use_word);
        },
        Qt::QueuedConnection);
  });
}

void FixtureWindow::Show(std::uint16_t lamps, std::uint16_t in_use) {
  // Clearing the flag lets the next tick start a new read.
  refresh_pending_ = false;
  // The low byte of the lamp card is the pass lamps and the high byte the fail lamps: a word of
  // 0x0201 lights pass 1 and fail 2.
  pass_ = static_cast<std::uint8_t>(lamps & 0xFF);
  fail_ = static_cast<std::uint8_t>(lamps >> 8);
  // The seen masks only ever gain bits, so a lamp lit during a single refresh stays recorded.
  pass_seen_ |= pass_;
  fail_seen_ |= fail_;
  for (int i = 0; i < kPositions; ++i) {
    Lamp(pass_labels_[i], (pass_ >> i) & 1, QColor(0, 220, 0));
    Lamp(fail_labels_[i], (fail_ >> i) & 1, QColor(230, 0, 0));
    Lamp(use_labels_[i], (in_use >> i) & 1, QColor(240, 200, 0));
    if (relays_ != nullptr) {
      // Bit 2p of the group's latch is cleared while the slot's supply is on.
      const std::uint8_t latch = relays_->latch(i < 4 ? 0 : 1);
      // Positions 1–4 read latch 0 and positions 5–8 read latch 1. For position 6 (i = 5), bit
      // 2·(5 % 4) = 2 of latch 1 is checked.
      const bool on = ((latch >> (2 * (i % 4))) & 1) == 0;
      relay_labels_[i]->setText(on ? QStringLiteral("on") : QStringLiteral("off"));
    }
  }
}

}  // namespace torvane::console
