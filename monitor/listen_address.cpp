/*
 * Parses and formats the monitor's listen addresses, works out who could reach a listener on one,
 * and opens the listening socket. ParseListenAddress fills a ListenAddress only when the whole
 * text is valid, and ShownListenAddress writes it back in the same form. ReachOf and ListeningText
 * resolve its host to decide what the startup line says. ListenSocket binds the first resolved
 * address that accepts.
 */
#include "monitor/listen_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace torvane {

std::string ParseListenAddress(const std::string& text, ListenAddress& address) {
  ListenAddress parsed;
  // Text without a colon is all port, so "9100" keeps the default host, and so does ":9100".
  std::string port_text = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // Requires "]:" right after the address, so "[::1]9100" and "[::1]" are refused.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "'" + text + "' is not [ADDRESS]:PORT";
    }
    parsed.host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    // With two or more colons and no brackets, as in "::1:9100", the host cannot be told from the
    // port.
    if (text.find(':') != colon) return "'" + text + "': an IPv6 address goes in brackets, [ADDRESS]:PORT";
    if (colon > 0) parsed.host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // Reached only by "[]:PORT", because the other forms keep either the default host or a non-empty
  // one.
  if (parsed.host.empty()) return "'" + text + "' names no address";
  // The five-digit cap keeps std::stoi from overflowing before the range check. "99999" passes the
  // cap and then fails at 65535.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port_text) > 65535) {
    return "'" + text + "' has no port from 0 to 65535";
  }
  parsed.port = std::stoi(port_text);
  address = parsed;
  return {};
}

std::string ShownListenAddress(const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

ListenReach ReachOf(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // A host that does not resolve is reported as network reach.
  if (getaddrinfo(address.host.c_str(), nullptr, &hints, &found) != 0) return ListenReach::kNetwork;
  // Starts true, so a host that resolves to loopback addresses only stays loopback. Any other
  // address, or a family other than IPv4 or IPv6, clears it.
  bool loopback = true;
  bool every = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      const std::uint32_t host = ntohl(v4.s_addr);
      every = every || host == INADDR_ANY;
      loopback = loopback && (host >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      every = every || IN6_IS_ADDR_UNSPECIFIED(&v6);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
      loopback = false;
    }
  }
  freeaddrinfo(found);
  // An unspecified address wins over loopback, since it listens on every interface.
  if (every) return ListenReach::kEveryInterface;
  return loopback ? ListenReach::kLoopback : ListenReach::kNetwork;
}

const char* ReachName(ListenReach reach) {
  switch (reach) {
    case ListenReach::kLoopback:
      return "loopback";
    case ListenReach::kEveryInterface:
      return "every interface";
    case ListenReach::kNetwork:
      break;
  }
  return "network";
}

std::string ListeningText(const ListenAddress& address) {
  const std::string text = "listening on " + ShownListenAddress(address);
  switch (ReachOf(address)) {
    case ListenReach::kLoopback:
      return text;
    case ListenReach::kEveryInterface:
      return text + ", every interface: reachable from the network";
    case ListenReach::kNetwork:
      break;
  }
  return text + ": reachable from the network";
}

int ListenSocket(const ListenAddress& address, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int rc = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    why = std::string("no such address (") + gai_strerror(rc) + ")";
    return -1;
  }
  // This reason stays only if no entry of the list is tried.
  why = "the address cannot be bound";
  bool failed = false;
  int listening = -1;
  for (addrinfo* a = found; a != nullptr && listening < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      if (!failed) why = std::strerror(errno);
      failed = true;
      continue;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listening = fd;
    } else {
      // The first address's reason: the one a caller expects to hear.
      if (!failed) why = std::strerror(errno);
      failed = true;
      close(fd);
    }
  }
  freeaddrinfo(found);
  // If a later address binds after an earlier one failed, the earlier failure's reason is cleared.
  if (listening >= 0) why.clear();
  return listening;
}

}  // namespace torvane
