/*
 * Turns a selection text into a driver factory, together with the simulated driver behind it in
 * the "sim" case. DriverSelection keeps the result for later searches. Current fills it on first
 * use from the environment variable, or else from the platform driver. Select replaces the choice,
 * or clears it so that the variable is read again.
 */
#include "tamarindll/driver_selection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tamarindll/simulated_backend.h"

namespace tamarin {

namespace {

// `selection` is `name` alone or `name:argument`; the argument, or nothing when
// the name differs.
std::optional<std::string_view> Argument(std::string_view selection, std::string_view name) {
  // For example, "sysfs" gives an empty argument, "sysfs:/x" gives "/x", and "sysfsx" gives
  // nothing.
  if (selection.substr(0, name.size()) != name) return std::nullopt;
  const std::string_view rest = selection.substr(name.size());
  if (rest.empty()) return rest;
  if (rest.front() != ':') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<DriverChoice> ParseDriverSelection(std::string_view selection) {
  // "device" takes no argument; "device:x" is not understood.
  if (selection == "device") return DriverChoice{PlatformDriverFactory(), nullptr};
  if (const auto root = Argument(selection, "sysfs")) {
    std::optional<WdDriverFactory> factory = SysfsDriverFactory(std::string(*root));
    // The sysfs factory yields nothing when that backend does not exist on this platform.
    if (!factory) return std::nullopt;
    return DriverChoice{std::move(*factory), nullptr};
  }
  if (const auto text = Argument(selection, "sim")) {
    const std::optional<SimulatedDriverOptions> options = ParseSimulatedOptions(*text);
    if (!options) return std::nullopt;
    SimulatedBackend backend = MakeSimulatedBackend(*options);
    // Keeping the shared driver lets the host change and inspect the simulated state that the
    // factory's handles act on.
    return DriverChoice{std::move(backend.factory), std::move(backend.driver)};
  }
  return std::nullopt;
}

bool DriverSelection::Select(const char* selection) {
  if (selection == nullptr) {
    choice_.reset();
    return true;
  }
  std::optional<DriverChoice> choice = ParseDriverSelection(selection);
  // A text that is not understood leaves the earlier choice in place.
  if (!choice) return false;
  choice_ = std::move(choice);
  return true;
}

const DriverChoice& DriverSelection::Current() {
  if (choice_) return *choice_;
  const char* selection = std::getenv(kDriverEnvironmentVariable);
  // A variable that is set but empty counts as unset.
  if (selection != nullptr && *selection != '\0') {
    choice_ = ParseDriverSelection(selection);
    // Not a message of the library's own: the setting is the developer's, and
    // the search goes on with the real driver.
    if (!choice_) std::fprintf(stderr, "Tamarindll: %s=%s not understood, using the card driver\n",
                               kDriverEnvironmentVariable, selection);
  }
  // The choice is cached, so the environment is read only once until Select(nullptr) clears it.
  if (!choice_) choice_ = DriverChoice{PlatformDriverFactory(), nullptr};
  return *choice_;
}

}  // namespace tamarin
