#pragma once
// Where the monitor listens: "HOST:PORT", ":PORT" or "PORT" (the loopback
// address then), "[v6 address]:PORT".

#include <string>

namespace torvane {

inline constexpr char kMonitorDefaultHost[] = "127.0.0.1";

struct ListenAddress {
  std::string host = kMonitorDefaultHost;
  int port = 0;  // 0: any free port
};

// "" or why `text` is no address to listen on.
std::string ParseListenAddress(const std::string& text, ListenAddress& address);

// The address as messages name it: "127.0.0.1:9100", "[::1]:9100".
std::string ShownListenAddress(const ListenAddress& address);

// Why `address` cannot be listened on, found by a bind of its own (a server
// library tends to say only that binding failed): "Address already in use",
// "no such address (...)".
std::string WhyNoListen(const ListenAddress& address);

}  // namespace torvane
