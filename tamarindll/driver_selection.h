#pragma once
// Which driver backend the searches use: chosen by the host through
// Tamarin_SelectDriver, else by the TAMARIN_DRIVER environment variable, else
// the card driver of the platform.

#include <memory>
#include <optional>
#include <string_view>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/wd_driver.h"

namespace tamarin {

inline constexpr char kDriverEnvironmentVariable[] = "TAMARIN_DRIVER";

struct DriverChoice {
  WdDriverFactory factory;
  std::shared_ptr<SimulatedDriver> simulated;  // set for a simulated driver
};

// A backend from its selection text ("device", "sysfs[:ROOT]",
// "sim[:OPTIONS]"); nothing when the text is not understood or the backend
// does not exist on this platform. Each "sim" makes a new simulated driver.
std::optional<DriverChoice> ParseDriverSelection(std::string_view selection);

class DriverSelection {
 public:
  // nullptr: go back to the environment variable, read at the next use.
  // False (and no change) when `selection` is not understood.
  bool Select(const char* selection);
  // The chosen backend.
  const DriverChoice& Current();

 private:
  std::optional<DriverChoice> choice_;
};

}  // namespace tamarin
