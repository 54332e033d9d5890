#include "monitor/read_only_server.h"

#include <sys/socket.h>

#include <httplib.h>

namespace torvane {

ReadOnlyServer::ReadOnlyServer() : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  // The library's default shares the port with any other listener of the
  // same user (SO_REUSEPORT): a second server on the port would take half
  // the requests instead of being refused. Only a restart may take it over
  // from connections still closing.
  server_->set_socket_options([](int fd) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_payload_max_length(kMaxRequestBytes);
  server_->set_read_timeout(kReadTimeout.count());
  server_->set_write_timeout(kWriteTimeout.count());
  // A page polls every few seconds, sooner than a kept-alive connection
  // would close: it would hold one of the few request threads for good.
  server_->set_keep_alive_max_count(1);
  // Nothing here changes anything: any other method is refused before its
  // body is read.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("only GET\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
}

ReadOnlyServer::~ReadOnlyServer() { Stop(); }

std::string ReadOnlyServer::Start(const ListenAddress& address) {
  int bound = -1;
  if (address.port == 0) {
    bound = server_->bind_to_any_port(address.host);
  } else if (server_->bind_to_port(address.host, address.port)) {
    bound = address.port;
  }
  if (bound <= 0) return "cannot listen on " + ShownListenAddress(address) + ": " + WhyNoListen(address);
  port_ = bound;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listening_ = true;
    listener_done_ = false;
  }
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_done_ = true;
    done_.notify_all();
  });
  return {};
}

void ReadOnlyServer::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!listening_) return;
    listening_ = false;
    // A stop that comes before the listener has begun its loop goes
    // unheard by the library: it is said again until the loop has ended.
    while (!listener_done_) {
      lock.unlock();
      server_->stop();
      lock.lock();
      done_.wait_for(lock, std::chrono::milliseconds(50), [this] { return listener_done_; });
    }
  }
  listener_.join();
}

}  // namespace torvane
