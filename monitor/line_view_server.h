#pragma once
// Serves the line view read-only: GET / (the page) and GET /api/line (its
// JSON). The store is read on a thread of the server's own, at most once per
// refresh period however many pages poll, and only when a request asks for
// an answer older than that. A request waits for the store at most
// kFreshWait: a store across the network that is slow or away costs a page
// an older answer and the reason, never a hang, and the server goes on
// asking it until it answers again.
//
// Threads: the listener's event threads (ReadOnlyServer) and the reader,
// the only thread that calls the read function. A request that waits for a
// read holds up the other connections of its event thread meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/line_view.h"
#include "monitor/listen_address.h"
#include "monitor/read_only_server.h"
#include "records/line_summary.h"

namespace torvane {

class LineViewServer {
 public:
  // Reads the store now; false with `error` set when it did not answer.
  using ReadFunction = std::function<bool(LineSummary& out, std::string& error)>;

  static constexpr std::chrono::seconds kRefreshPeriod{2};
  static constexpr std::chrono::milliseconds kFreshWait{1000};

  // `store` names the store on the page (without a password).
  LineViewServer(ReadFunction read, std::string store, std::chrono::milliseconds refresh = kRefreshPeriod);
  // Stop().
  ~LineViewServer();
  LineViewServer(const LineViewServer&) = delete;
  LineViewServer& operator=(const LineViewServer&) = delete;

  // Binds `address`, reads the store once and serves from now on. "" or why
  // it cannot listen; nothing runs then.
  std::string Start(const ListenAddress& address);
  int port() const { return http_.port(); }
  // Closes the listener, then joins the reader once a read under way has
  // returned. Safe to call twice.
  void Stop();

  // What /api/line answers now: the last answer, after a read when it is
  // older than the refresh period and the read comes within kFreshWait.
  std::string LineJsonNow();

 private:
  void ReadLoop();

  ReadFunction read_;
  std::chrono::milliseconds refresh_;
  ReadOnlyServer http_;
  std::thread reader_;

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  bool wanted_ = false;   // a request asked for a read
  bool reading_ = false;  // the reader is in the read function
  std::chrono::steady_clock::time_point last_read_{};
  std::uint64_t answers_ = 0;  // reads finished
  LineViewState state_;
  std::string json_;
};

}  // namespace torvane
