#pragma once
// An HTTP listener that only ever answers: GET and HEAD, a small fixed pool
// of request threads, bounded requests and time-outs, and the port to
// itself. The caller adds its routes, then starts it.
//
// Threads: the listener and its request pool; the routes run on the pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/listen_address.h"

namespace httplib {
class Server;
}

namespace torvane {

class ReadOnlyServer {
 public:
  // At most this many requests are served at once; more connections wait
  // for a thread.
  static constexpr std::size_t kRequestThreads = 4;
  // Requests are GETs without a body.
  static constexpr std::size_t kMaxRequestBytes = 8192;
  static constexpr std::chrono::seconds kReadTimeout{5};
  static constexpr std::chrono::seconds kWriteTimeout{5};

  ReadOnlyServer();
  // Stops it if it runs.
  ~ReadOnlyServer();
  ReadOnlyServer(const ReadOnlyServer&) = delete;
  ReadOnlyServer& operator=(const ReadOnlyServer&) = delete;

  // Where the routes go, before Start.
  httplib::Server& routes() { return *server_; }

  // Binds `address` and serves it from now on. "" or why it cannot listen
  // ("cannot listen on 127.0.0.1:9100: Address already in use"); nothing
  // runs then.
  std::string Start(const ListenAddress& address);
  // The port it listens on (the one the system chose for port 0).
  int port() const { return port_; }
  // Closes the listener and joins its threads. Safe to call twice.
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool listening_ = false;
  bool listener_done_ = false;
};

}  // namespace torvane
