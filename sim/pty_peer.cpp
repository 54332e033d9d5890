#include "sim/pty_peer.h"

#include <utility>

namespace torvane::sim {

bool PtyPeer::Open(std::uint32_t baud, bool pacing, std::string* error) {
  if (!line_.Open(error)) return false;
  line_.SetBaud(baud);
  line_.SetPacing(pacing);
  return true;
}

void PtyPeer::Start(std::function<void()> loop) {
  started_ = std::chrono::steady_clock::now();
  thread_ = std::thread(std::move(loop));
}

bool PtyPeer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !thread_.joinable()) return false;
    stopping_ = true;
  }
  line_.RequestStop();
  thread_.join();
  line_.Unplug();
  return true;
}

bool PtyPeer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool PtyPeer::TakeBackStop() {
  // Under the lock: Stop marks itself before it requests, so a request that
  // comes after this check is Stop's and stays.
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  line_.ClearStop();
  return true;
}

std::int64_t PtyPeer::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
      .count();
}

}  // namespace torvane::sim
