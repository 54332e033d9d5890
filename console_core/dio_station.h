#pragma once
// The console's digital I/O: the input pass of "LCA Mode", lamp pulses,
// in-use lamps and the clearing at start-up and exit run on a thread of
// their own in the order the console issues them, so a 500 ms lamp pulse
// never stops the window; the slots to toggle come back to the window as
// posted calls.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "station/station_line_thread.h"
#include "station/dio_board.h"

namespace torvane {
class PortIo;
}

namespace torvane::console {

class ConsoleHost;

class DioStation {
 public:
  // `card` and `ports` outlive this object; `ports` may be null.
  DioStation(ConsoleHost& window, PciDioCard& card, PortIo* ports);
  ~DioStation();
  DioStation(const DioStation&) = delete;
  DioStation& operator=(const DioStation&) = delete;

  // Start-up, on the window's thread before anything is queued: with the
  // automation on, the PCI card is searched (found: the PCI card, else the
  // ISA board) and, when the board can be read, the edge detectors are
  // primed; without it the PCI card is taken without a search. Returns the
  // board type.
  BoardType Detect(bool automation);
  bool IsaReachable() const { return board_.IsaReachable(); }
  BoardType board_type() const { return board_.board_type(); }

  void ClearAtStartup();
  void ClearAtExit();
  void WriteInUseMask(bool on, std::uint8_t mask);
  void PulseLamp(int slot, bool passed);
  // One input pass: `rising` and `falling` get the edges on the window's
  // thread. Dropped while the previous pass still runs.
  void InputPass(std::function<void(std::uint8_t rising, std::uint8_t falling)> edges);
  // The card library's closing call, after everything queued.
  void EndPci();

  // Lets the running request end, drops the rest.
  void Stop();
  StationLineThread& thread() { return thread_; }

 private:
  bool Sleep(std::chrono::milliseconds duration);

  ConsoleHost& window_;
  std::atomic<bool> stopping_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
  DioBoard board_;
  StationLineThread thread_;
};

}  // namespace torvane::console
