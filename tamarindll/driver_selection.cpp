#include "tamarindll/driver_selection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tamarindll/simulated_backend.h"

namespace tamarin {

namespace {

// `spec` is `name` alone or `name:argument`; the argument, or nothing when
// the name differs.
std::optional<std::string_view> Argument(std::string_view spec, std::string_view name) {
  if (spec.substr(0, name.size()) != name) return std::nullopt;
  const std::string_view rest = spec.substr(name.size());
  if (rest.empty()) return rest;
  if (rest.front() != ':') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<DriverChoice> ParseDriverSpec(std::string_view spec) {
  if (spec == "device") return DriverChoice{PlatformDriverFactory(), nullptr};
  if (const auto root = Argument(spec, "sysfs")) {
    std::optional<WdDriverFactory> factory = SysfsDriverFactory(std::string(*root));
    if (!factory) return std::nullopt;
    return DriverChoice{std::move(*factory), nullptr};
  }
  if (const auto text = Argument(spec, "sim")) {
    const std::optional<SimulatedDriverOptions> options = ParseSimulatedOptions(*text);
    if (!options) return std::nullopt;
    SimulatedBackend backend = MakeSimulatedBackend(*options);
    return DriverChoice{std::move(backend.factory), std::move(backend.driver)};
  }
  return std::nullopt;
}

bool DriverSelection::Select(const char* spec) {
  if (spec == nullptr) {
    choice_.reset();
    return true;
  }
  std::optional<DriverChoice> choice = ParseDriverSpec(spec);
  if (!choice) return false;
  choice_ = std::move(choice);
  return true;
}

const DriverChoice& DriverSelection::Current() {
  if (choice_) return *choice_;
  const char* spec = std::getenv(kDriverEnvironmentVariable);
  if (spec != nullptr && *spec != '\0') {
    choice_ = ParseDriverSpec(spec);
    // Not a message of the library's own: the setting is the developer's, and
    // the search goes on with the real driver.
    if (!choice_) std::fprintf(stderr, "Tamarindll: %s=%s not understood, using the card driver\n",
                               kDriverEnvironmentVariable, spec);
  }
  if (!choice_) choice_ = DriverChoice{PlatformDriverFactory(), nullptr};
  return *choice_;
}

}  // namespace tamarin
