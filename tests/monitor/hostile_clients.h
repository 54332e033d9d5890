#pragma once
// Clients that try to take an HTTP listener from everyone else, all at once,
// on loopback, each kind on a thread of its own, until stopped:
//   - idle: connections that send nothing; one the server closes is opened
//     again, so that the count holds;
//   - slow: requests that send one more header line every period and never
//     end their headers;
//   - flood: one request of endless small header lines, up to a number of
//     bytes, then its end; what the server answered is kept.
// Each kind comes from loopback addresses of its own (127.0.1.x idle,
// 127.0.2.x slow, 127.0.3.1 flood), as from other hosts, so that a
// well-behaved client on 127.0.0.1 is another address to the server.
// Shared by the monitor's tests and its bench.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvane::test {

struct HostileLoad {
  int idle = 0;
  int idle_addresses = 1;  // the idle connections spread over this many
  int slow = 0;
  std::chrono::milliseconds slow_period{2000};
  std::uint64_t flood_bytes = 0;  // 0: no flood
};

class HostileClients {
 public:
  HostileClients(int port, const HostileLoad& load) : port_(port), load_(load) {
    if (load_.idle > 0) threads_.emplace_back([this] { Idle(); });
    if (load_.slow > 0) threads_.emplace_back([this] { Slow(); });
    if (load_.flood_bytes > 0) threads_.emplace_back([this] { Flood(); });
  }
  ~HostileClients() { Stop(); }
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  // Closes every connection and joins the threads.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // What they did and met; the flood's once flood_done().
  std::uint64_t idle_opened() const { return idle_opened_; }
  std::uint64_t idle_closed_by_server() const { return idle_closed_; }
  int idle_open() const { return idle_open_; }
  std::uint64_t slow_lines() const { return slow_lines_; }
  std::uint64_t slow_closed_by_server() const { return slow_closed_; }
  bool flood_done() const { return flood_done_; }
  std::uint64_t flood_sent() const { return flood_sent_; }
  // The first line of the flood's answer ("HTTP/1.1 431 ..."), "" when the
  // connection closed without one.
  std::string flood_answer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flood_answer_;
  }

  // A connection to 127.0.0.1:`port` from `source`, with time-outs of
  // `timeout` on connecting, sending and reading; -1 when it did not connect.
  static int ConnectFrom(const std::string& source, int port,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // True when the peer has closed `fd` (or reset it); reads and drops
  // anything it sent.
  static bool ClosedByPeer(int fd) {
    char buffer[512];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

 private:
  // Waits `d` or until stopped: true when stopped.
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, d, [this] { return stop_; });
  }
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  static bool SendAll(int fd, const char* data, std::size_t size, std::atomic<std::uint64_t>* counted = nullptr) {
    while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
      if (counted != nullptr) *counted += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  std::string Request() const { return "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  void Idle() {
    std::vector<int> fds(static_cast<std::size_t>(load_.idle), -1);
    const int addresses = std::max(load_.idle_addresses, 1);
    do {
      int open = 0;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0 && ClosedByPeer(fds[i])) {
          close(fds[i]);
          fds[i] = -1;
          ++idle_closed_;
        }
        if (fds[i] < 0) {
          fds[i] = ConnectFrom("127.0.1." + std::to_string(1 + static_cast<int>(i) % addresses), port_);
          if (fds[i] >= 0) ++idle_opened_;
        }
        if (fds[i] >= 0) ++open;
      }
      idle_open_ = open;
    } while (!WaitFor(std::chrono::milliseconds(100)));
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }

  void Slow() {
    std::vector<int> fds(static_cast<std::size_t>(load_.slow), -1);
    std::uint64_t line = 0;
    do {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
          const std::string header = "X-Slow-" + std::to_string(++line) + ": y\r\n";
          if (ClosedByPeer(fds[i]) || !SendAll(fds[i], header.data(), header.size())) {
            close(fds[i]);
            fds[i] = -1;
            ++slow_closed_;
          } else {
            ++slow_lines_;
          }
        }
        if (fds[i] < 0) {
          fds[i] = ConnectFrom("127.0.2." + std::to_string(1 + i), port_);
          const std::string start = Request();
          if (fds[i] >= 0 && !SendAll(fds[i], start.data(), start.size())) {
            close(fds[i]);
            fds[i] = -1;
          }
        }
      }
    } while (!WaitFor(load_.slow_period));
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }

  void Flood() {
    const int fd = ConnectFrom("127.0.3.1", port_, std::chrono::milliseconds(5000));
    std::string answer;
    if (fd >= 0) {
      const std::string start = Request();
      std::string chunk;
      while (chunk.size() < 64 * 1024) chunk += "X-F: y\r\n";
      bool sent = SendAll(fd, start.data(), start.size());
      while (sent && flood_sent_ < load_.flood_bytes && !stopping()) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(chunk.size(), load_.flood_bytes - flood_sent_));
        sent = SendAll(fd, chunk.data(), n, &flood_sent_);
      }
      if (sent) SendAll(fd, "\r\n", 2);
      // The answer, if the server gave one before it closed.
      char buffer[256];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
      close(fd);
    }
    if (const std::size_t eol = answer.find("\r\n"); eol != std::string::npos) answer.resize(eol);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flood_answer_ = answer;
    }
    flood_done_ = true;
  }

  const int port_;
  const HostileLoad load_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string flood_answer_;
  std::atomic<std::uint64_t> idle_opened_{0}, idle_closed_{0}, slow_lines_{0}, slow_closed_{0}, flood_sent_{0};
  std::atomic<int> idle_open_{0};
  std::atomic<bool> flood_done_{false};
  std::vector<std::thread> threads_;
};

}  // namespace torvane::test
