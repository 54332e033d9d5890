/*
 * Runs the station's digital I/O on a thread of its own: each public call posts a closure to
 * thread_ that works on board_, and what the window must see comes back through window_.Post. The
 * board waits through Sleep, which Stop cuts short, so stopping never waits out a board delay.
 */
#include "console_core/dio_station.h"

#include "console_core/console_host.h"

namespace torvane::console {

DioStation::DioStation(ConsoleHost& window, PciDioCard& card, PortIo* ports)
    : window_(window), board_(ports, card, [this](std::chrono::milliseconds d) { return Sleep(d); }) {}

DioStation::~DioStation() { Stop(); }

bool DioStation::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  // wait_for with a predicate returns the predicate's value, so this is true after the whole
  // duration and false when Stop woke it early.
  return !sleep_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

BoardType DioStation::Detect(bool automation) {
  if (!automation) {
    board_.SetBoardType(BoardType::kPci);
    return BoardType::kPci;
  }
  const bool found = board_.SearchPci();
  board_.SetBoardType(found ? BoardType::kPci : BoardType::kIsa);
  if (found || board_.IsaReachable()) board_.Prime();
  return board_.board_type();
}

void DioStation::ClearAtStartup() {
  thread_.Post([this] { board_.ClearAtStartup(); });
}

void DioStation::ClearAtExit() {
  // Exit waits for this one: the lamps must be dark when the program ends.
  thread_.Post([this] { board_.ClearAtExit(); });
}

void DioStation::WriteInUseMask(bool on, std::uint8_t mask) {
  thread_.Post([this, on, mask] { board_.WriteInUseMask(on, mask); });
}

void DioStation::PulseLamp(int slot, bool passed) {
  // The lamp goes out by a timer of the window's, not by a sleep here: the
  // input passes and the fixture keep going through the 500 ms.
  thread_.Post([this, slot, passed] {
    const std::optional<DioBoard::LampPulse> pulse = board_.BeginLampPulse(slot, passed);
    if (!pulse || stopping_) return;
    window_.Post([this, p = *pulse] {
      // The pulse takes three hops: the worker thread begins it, the window's timer waits
      // kLampPulse, and the end is posted back to the worker thread behind whatever was queued
      // meanwhile.
      window_.RunLater(DioBoard::kLampPulse, [this, p] { thread_.Post([this, p] { board_.EndLampPulse(p); }); });
    });
  });
}

void DioStation::InputPass(std::function<void(std::uint8_t, std::uint8_t)> edges) {
  thread_.PostTick([this, edges = std::move(edges)] {
    const std::uint8_t rising = board_.RisingEdges();
    const std::uint8_t falling = board_.FallingEdges();
    if (rising == 0 && falling == 0) return;
    if (stopping_) return;
    window_.Post([edges, rising, falling] { edges(rising, falling); });
  });
}

void DioStation::EndPci() {
  thread_.Post([this] { board_.EndPci(); });
}

void DioStation::Stop() {
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    // The flag is set under sleep_mutex_ so that a Sleep between testing its predicate and
    // starting to wait cannot miss this notify.
    stopping_ = true;
  }
  sleep_cv_.notify_all();
  thread_.Stop();
}

}  // namespace torvane::console
