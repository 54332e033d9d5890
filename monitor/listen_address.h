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

// Who can reach a listener on an address.
enum class ListenReach {
  kLoopback,        // this machine alone
  kNetwork,         // an interface's own address
  kEveryInterface,  // 0.0.0.0, ::
};

// The reach of `address`, from every address its host names: a name that
// stands for loopback addresses alone is loopback.
ListenReach ReachOf(const ListenAddress& address);
// As the JSON events name it: "loopback", "network", "every interface".
const char* ReachName(ListenReach reach);

// The line a program says once it listens on `address` (its port the bound
// one): "listening on 127.0.0.1:9100", "listening on 10.0.0.7:9100:
// reachable from the network", "listening on 0.0.0.0:9100, every
// interface: reachable from the network".
std::string ListeningText(const ListenAddress& address);

// A listening socket on `address` (the first of its addresses that binds),
// non-blocking and closed on exec, or -1 with `why` set: "Address already in
// use", "no such address (...)". Another listener of the port is refused,
// whoever it is; only a restart may take the port over from connections
// still closing (SO_REUSEADDR, never SO_REUSEPORT).
int ListenSocket(const ListenAddress& address, std::string& why);

}  // namespace torvane
