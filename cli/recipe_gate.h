#pragma once
// --recipe and --trusted-keys of the commands that run jobs (flash,
// station): a station given a recipe downloads only what the recipe
// released, checked after the station loaded and before any job; one
// without says once that no recipe is in force. A build without the
// signature library takes the options and refuses them.

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace torvane {
class Station;
struct StationRequest;
}  // namespace torvane

namespace torvane::cli {

class FlashConsole;

struct RecipeOptions {
  std::string recipe;        // --recipe FILE.recipe; empty: none
  std::string trusted_keys;  // --trusted-keys DIR; empty: the default
  // --recipe-from-records: the newest version the record store holds for
  // the run's platform.
  bool from_records = false;
  // The run's record store as resolved (--records, else the configuration
  // file, else the program directory's file); set by the command before
  // EnforceRecipe.
  std::string records_store;
};

// The recipe a run works under, for its reports and records.
struct RecipeInForce {
  std::string name;
  std::int64_t version = 0;
  std::string digest;  // SHA-256 of the recipe file
};

void DeclareRecipeOptions(CLI::App& sub, RecipeOptions& options);

// Where the trusted public keys are read from: --trusted-keys, else the
// program directory's trusted-keys/, else the package's.
std::string TrustedKeysDir(const RecipeOptions& options, const std::string& program_dir);

// After LoadStation, before any job of `command_name`: with a recipe (a
// file, or the newest published for the run's platform in the record store),
// verifies it and compares it with the loaded station (`request` is what
// was loaded); a refusal is said on stderr and as the JSON error event.
// Without one, the console says once that none is in force. Returns 0 or
// the exit code; fills `*in_force` when a recipe holds.
int EnforceRecipe(const std::string& command_name, const RecipeOptions& options, const StationRequest& request,
                  Station& station, FlashConsole& console, RecipeInForce* in_force);

}  // namespace torvane::cli
