#pragma once
// An HTTP listener that only ever answers: GET and HEAD, and the port to
// itself. Event-driven: a connection costs a file descriptor and a bounded
// buffer, never a thread, so idle, slow or flooding clients cannot take the
// answers from a well-behaved one. Bounded everywhere: connections in all
// and per client address, the memory of one request (its line and headers
// included: more is answered 431 or 414 and the connection closed), and the
// time a connection may stay silent. The caller adds its routes, then
// starts it.
//
// Threads: kEventThreads of the HTTP library's own, each serving its share
// of the connections; the routes run on them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "monitor/listen_address.h"

struct MHD_Daemon;

namespace torvane {

// What a route answers.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // Headers besides the content type ("Cache-Control", ...).
  std::vector<std::pair<std::string, std::string>> headers{};
};

class ReadOnlyServer {
 public:
  // Called for a GET or HEAD of its path (the query string ignored); HEAD
  // sends the answer's headers alone. On one of the event threads: it must
  // not wait long, as the connections of that thread wait with it.
  using Route = std::function<HttpAnswer()>;

  static constexpr std::size_t kEventThreads = 2;
  // Connections at once; more wait to be accepted.
  static constexpr unsigned kMaxConnections = 256;
  // Connections at once from one client address; more are closed at once.
  static constexpr unsigned kMaxConnectionsPerAddress = 32;
  // The memory of one connection: its request line and headers (requests
  // are GETs without a body) and its answer's headers. Above 32 KB the
  // library maps each connection's buffer on its own: untouched pages cost
  // nothing, and a closed connection's memory goes back to the system
  // instead of staying in the heap.
  static constexpr std::size_t kMaxRequestBytes = 40960;
  // A connection that sends or takes nothing for this long is closed.
  static constexpr std::chrono::seconds kIdleTimeout{5};

  ReadOnlyServer() = default;
  // Stops it if it runs.
  ~ReadOnlyServer();
  ReadOnlyServer(const ReadOnlyServer&) = delete;
  ReadOnlyServer& operator=(const ReadOnlyServer&) = delete;

  // Adds the route for `path` ("/metrics"), before Start.
  void Get(const std::string& path, Route route);

  // Binds `address` and serves it from now on. "" or why it cannot listen
  // ("cannot listen on 127.0.0.1:9100: Address already in use"); nothing
  // runs then.
  std::string Start(const ListenAddress& address);
  // The port it listens on (the one the system chose for port 0).
  int port() const { return port_; }
  // Closes the listener and every connection and joins its threads. Safe to
  // call twice.
  void Stop();

  // The answer to `method` on `path`: the route's, 404 without a route, 405
  // for any method but GET and HEAD, 500 when the route threw.
  HttpAnswer Answer(const std::string& method, const std::string& path) const;

 private:
  std::map<std::string, Route> routes_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

}  // namespace torvane
