#include "monitor/listen_address.h"

namespace torvane {

std::string ParseListenAddress(const std::string& text, ListenAddress& address) {
  ListenAddress parsed;
  std::string port_text = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "'" + text + "' is not [ADDRESS]:PORT";
    }
    parsed.host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    if (text.find(':') != colon) return "'" + text + "': an IPv6 address goes in brackets, [ADDRESS]:PORT";
    if (colon > 0) parsed.host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  if (parsed.host.empty()) return "'" + text + "' names no address";
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port_text) > 65535) {
    return "'" + text + "' has no port from 0 to 65535";
  }
  parsed.port = std::stoi(port_text);
  address = parsed;
  return {};
}

}  // namespace torvane
