#include "monitor/read_only_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include <microhttpd.h>

namespace torvane {

namespace {

void DeleteBody(void* body) { delete static_cast<std::string*>(body); }

// The library's access handler. Every request is answered at its first call,
// once its line and headers are in: a body is never read (nothing here takes
// one), and the library closes a connection whose body it left unread.
MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*upload_data*/, std::size_t* /*upload_data_size*/,
                         void** /*request_state*/) {
  const auto* server = static_cast<const ReadOnlyServer*>(cls);
  HttpAnswer answer;
  std::string* body = nullptr;
  try {
    answer = server->Answer(method, url);
    body = new std::string(std::move(answer.body));
  } catch (const std::exception&) {
    return MHD_NO;  // out of memory: the connection is closed
  }
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), DeleteBody, body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  if (!answer.content_type.empty()) MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

ReadOnlyServer::~ReadOnlyServer() { Stop(); }

void ReadOnlyServer::Get(const std::string& path, Route route) { routes_[path] = std::move(route); }

HttpAnswer ReadOnlyServer::Answer(const std::string& method, const std::string& path) const {
  // Nothing here changes anything.
  if (method != "GET" && method != "HEAD") return {405, "text/plain", "only GET\n", {{"Allow", "GET, HEAD"}}};
  const auto route = routes_.find(path);
  if (route == routes_.end()) return {404, "", "", {}};
  try {
    return route->second();
  } catch (const std::exception&) {
    return {500, "", "", {}};
  }
}

std::string ReadOnlyServer::Start(const ListenAddress& address) {
  std::string why;
  const int fd = ListenSocket(address, why);
  if (fd < 0) return "cannot listen on " + ShownListenAddress(address) + ": " + why;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(bound);
  const int port = ntohs(bound.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port);
  // No error log: the library would write to the program's stderr.
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &HandleRequest, this,
      MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(kEventThreads),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequestBytes, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(kIdleTimeout.count()), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    close(fd);
    return "cannot listen on " + ShownListenAddress(address) + ": the HTTP server did not start";
  }
  port_ = port;
  return {};
}

void ReadOnlyServer::Stop() {
  if (daemon_ == nullptr) return;
  // Joins the event threads, closes every connection and the listener.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace torvane
