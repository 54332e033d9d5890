#pragma once
// The thread that plays the far end of one pseudo-terminal, with its start
// and its stop: what a simulated handset and the station line have in
// common. The owner keeps the line and says what runs on it; the peer opens
// the line, runs the owner's loop on a thread of its own and ends it as an
// unplugged cable would.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/pty_line.h"

namespace torvane::sim {

class PtyPeer {
 public:
  explicit PtyPeer(PtyLine& line) : line_(line) {}
  // Stops a peer still running; owners stop it in their own destructor,
  // before the members their loop uses are gone.
  ~PtyPeer() { Stop(); }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Creates the pty, at `baud` and paced unless `pacing` is off. False with
  // `error` set; nothing runs then, and Stop has nothing to do.
  bool Open(std::uint32_t baud, bool pacing, std::string* error);
  // Runs `loop` on the peer's thread; ElapsedMs counts from here. The loop
  // ends when the line says kStopped and the owner finds no other cause.
  void Start(std::function<void()> loop);

  // Requests the stop, joins the thread and unplugs the line. True for the
  // call that did so, which then leaves the owner to write its output
  // files; false when the peer never started or was stopped already.
  bool Stop();
  // Stop has begun (from then on the line's stop request stays).
  bool Stopping() const;
  // Takes back the stop requests made of the line so far, which were not a
  // Stop (a power switch, say); false, and the request stays, once Stop has
  // begun. Callable from the peer's thread only.
  bool TakeBackStop();

  std::int64_t ElapsedMs() const;

 private:
  PtyLine& line_;
  std::thread thread_;
  std::chrono::steady_clock::time_point started_;

  // Guards `stopping_`, so that a stop is never taken back behind Stop's back.
  mutable std::mutex mutex_;
  bool stopping_ = false;
};

}  // namespace torvane::sim
