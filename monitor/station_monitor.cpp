#include "monitor/station_monitor.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>

#include "monitor/metrics_text.h"
#include "monitor/slots_json.h"
#include "monitor/status_page.h"

namespace torvane {

namespace {

std::string ShownAddress(const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// The server library says only that binding failed; a bind of our own to
// the same address finds the system's reason.
std::string WhyNoBind(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int rc = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::string("no such address (") + gai_strerror(rc) + ")";
  }
  std::string why = "the address cannot be bound";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
    if (!bound) why = std::strerror(errno);
    close(fd);
    if (!bound) break;
  }
  freeaddrinfo(found);
  return why;
}

}  // namespace

StationMonitor::StationMonitor(SnapshotFunction snapshot) : snapshot_(std::move(snapshot)) {}

StationMonitor::~StationMonitor() { Stop(); }

std::string StationMonitor::Start(const ListenAddress& address) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  // The library's default shares the port with any other listener of the
  // same user (SO_REUSEPORT): a second station on the port would take half
  // the scrapes instead of being refused. Only a restart may take it over
  // from connections still closing.
  server->set_socket_options([](int fd) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_payload_max_length(kMaxRequestBytes);
  server->set_read_timeout(kReadTimeout.count());
  server->set_write_timeout(kWriteTimeout.count());
  // A status page polls every second, sooner than a kept-alive connection
  // would close: it would hold one of the few request threads for good.
  server->set_keep_alive_max_count(1);
  server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsText(), kMetricsContentType);
  });
  server->Get("/api/slots", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(SlotsJson(), "application/json");
  });
  server->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    const std::string nonce = NewPageNonce();
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", StatusPagePolicy(nonce));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(StatusPage(SlotsJson(), nonce), kStatusPageContentType);
  });
  // Nothing here changes anything: any other method is refused before its
  // body is read.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("only GET\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  int bound = -1;
  if (address.port == 0) {
    bound = server->bind_to_any_port(address.host);
  } else if (server->bind_to_port(address.host, address.port)) {
    bound = address.port;
  }
  if (bound <= 0) return "cannot listen on " + ShownAddress(address) + ": " + WhyNoBind(address);
  port_ = bound;
  server_ = std::move(server);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    listener_done_ = false;
  }
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_done_ = true;
    changed_.notify_all();
  });
  sampler_ = std::thread([this] { SampleLoop(); });
  return {};
}

void StationMonitor::Stop() {
  if (!server_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    // A stop that comes before the listener has begun its loop goes
    // unheard by the library: it is said again until the loop has ended.
    while (!listener_done_) {
      lock.unlock();
      server_->stop();
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return listener_done_; });
    }
  }
  listener_.join();
  sampler_.join();
  server_.reset();
}

StationSnapshot StationMonitor::Sample() {
  // Taken under the lock: the tally must see the snapshots in the order the
  // slot model passed through them.
  std::lock_guard<std::mutex> lock(mutex_);
  StationSnapshot snapshot = snapshot_();
  tally_.Fold(snapshot);
  return snapshot;
}

void StationMonitor::SampleLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    Sample();
    lock.lock();
    changed_.wait_for(lock, kSamplePeriod, [this] { return stopping_; });
  }
}

std::string StationMonitor::MetricsText() {
  const StationSnapshot snapshot = Sample();
  std::lock_guard<std::mutex> lock(mutex_);
  return torvane::MetricsText(snapshot, tally_);
}

std::string StationMonitor::SlotsJson() { return torvane::SlotsJson(snapshot_()); }

}  // namespace torvane
