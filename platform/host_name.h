#pragma once
// The computer's name, the station's name where none is configured.

#include <string>

namespace torvane {

// "" when the system does not tell.
std::string HostName();

}  // namespace torvane
