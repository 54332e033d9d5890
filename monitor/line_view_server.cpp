/*
 * Serves the line view from a cached JSON answer that a reader thread refreshes from the store.
 * Requests call LineJsonNow, which flags a stale answer for reading and waits up to kFreshWait for
 * the count of finished reads to change. ReadLoop reads outside the lock, rebuilds json_ and then
 * sleeps out the refresh period. Every shared field sits under mutex_, and changed_ wakes both
 * sides.
 */
#include "monitor/line_view_server.h"

#include <utility>

#include "monitor/status_page.h"

namespace torvane {

namespace {

std::int64_t NowUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LineViewServer::LineViewServer(ReadFunction read, std::string store, std::chrono::milliseconds refresh)
    : read_(std::move(read)), refresh_(refresh) {
  state_.store = std::move(store);
  json_ = LineJson(state_);
  http_.Get("/api/line", [this] {
    return HttpAnswer{200, "application/json", LineJsonNow(), {{"Cache-Control", "no-store"}}};
  });
  http_.Get("/", [this] {
    return NoncedPageAnswer(kLineViewContentType,
                            [this](const std::string& nonce) { return LinePage(LineJsonNow(), nonce); });
  });
}

LineViewServer::~LineViewServer() { Stop(); }

std::string LineViewServer::Start(const ListenAddress& address) {
  if (std::string why = http_.Start(address); !why.empty()) return why;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    wanted_ = true;
  }
  reader_ = std::thread([this] { ReadLoop(); });
  return {};
}

void LineViewServer::Stop() {
  // Requests waiting for a read answer at once, so the listener's threads
  // end without it.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  http_.Stop();
  if (reader_.joinable()) reader_.join();
}

std::string LineViewServer::LineJsonNow() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts the reads finished so far, so only a read that finishes after this point ends the wait
  // below.
  const std::uint64_t seen = answers_;
  // last_read_ is set when a read starts. With a 2 s period, a request 2.5 s after that start
  // flags a read, while one at 1 s returns json_ at once.
  if (!reading_ && !wanted_ && std::chrono::steady_clock::now() - last_read_ >= refresh_) {
    wanted_ = true;
    changed_.notify_all();
  }
  if (wanted_ || reading_) {
    changed_.wait_for(lock, kFreshWait, [&] { return answers_ != seen || stopping_; });
  }
  return json_;
}

void LineViewServer::ReadLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || wanted_; });
    if (stopping_) return;
    wanted_ = false;
    reading_ = true;
    last_read_ = std::chrono::steady_clock::now();
    const std::int64_t started_ms = NowUtcMs();
    lock.unlock();
    LineSummary summary;
    std::string error;
    const bool ok = read_(summary, error);
    lock.lock();
    if (ok) {
      state_.summary = std::move(summary);
      state_.error.clear();
    } else {
      // Keeps the time of the first failure in a run, since only a successful read clears error
      // and so lets the next failure restart it.
      if (state_.error.empty()) state_.failing_since_ms = started_ms;
      state_.error = error.empty() ? "no answer" : error;
    }
    json_ = LineJson(state_);
    ++answers_;
    reading_ = false;
    changed_.notify_all();
    // However many pages poll, the store is read at most once a period.
    changed_.wait_until(lock, last_read_ + refresh_, [this] { return stopping_; });
  }
}

}  // namespace torvane
