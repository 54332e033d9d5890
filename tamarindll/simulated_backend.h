#pragma once
// Making a simulated driver (simulated_driver.h) and handles on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/wd_driver.h"

namespace tamarin {

inline constexpr int kMaxSimulatedCards = 8;
inline constexpr std::uint32_t kSimulatedDriverVersion = 1000;

struct SimulatedDriverOptions {
  int cards = 1;
  SimulatedSpace space = SimulatedSpace::kIo;
  std::uint32_t version = kSimulatedDriverVersion;
  std::vector<int> held_elsewhere;  // card indices
  bool present = true;
};

// The options of a "sim" selection ("cards=2,mem,locked=1"); nothing when a
// part is not understood.
std::optional<SimulatedDriverOptions> ParseSimulatedOptions(std::string_view text);

struct SimulatedBackend {
  std::shared_ptr<SimulatedDriver> driver;  // the state, kept alive by every handle
  WdDriverFactory factory;
};

SimulatedBackend MakeSimulatedBackend(const SimulatedDriverOptions& options);

}  // namespace tamarin
