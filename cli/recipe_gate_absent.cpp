// A build without the signature library (the Windows one): the recipe
// options are taken and refused, and the recipe command says so.
#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "cli/flash_console.h"
#include "cli/recipe_gate.h"

namespace torvane::cli {

namespace {

// The one message of every refusal in this build, for the options and the recipe command alike.
constexpr const char* kNotBuilt = "line recipes are not available in this build (no signature library)";

}  // namespace

// The same option names and types are declared, so command lines written for the full build still
// parse and are then refused, not rejected as unknown.
void DeclareRecipeOptions(CLI::App& sub, RecipeOptions& options) {
  sub.add_option("--recipe", options.recipe, "line recipes: not available in this build")->type_name("FILE.recipe");
  sub.add_option("--trusted-keys", options.trusted_keys, "line recipes: not available in this build")
      ->type_name("DIR");
  sub.add_flag("--recipe-from-records", options.from_records, "line recipes: not available in this build");
}

// There is no default directory here: the option comes back as given, empty included.
std::string TrustedKeysDir(const RecipeOptions& options, const std::string&) { return options.trusted_keys; }

int EnforceRecipe(const std::string& command_name, const RecipeOptions& options, const StationRequest&, Station&,
                  FlashConsole& console, RecipeInForce*) {
  // With no recipe asked for, the run goes on with the same announcement as the full build, but no
  // image hash goes into the settings.
  if (options.recipe.empty() && !options.from_records) {
    console.Announce("no recipe in force: the image is not checked against a released one",
                     nlohmann::json{{"event", "recipe"}, {"in_force", false}});
    return 0;
  }
  return BadInvocation(command_name, kNotBuilt);
}

CommandRun AddRecipeCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand("recipe", "signed line recipes (not available in this build)");
  AddCommonOptions(*sub, common);
  // allow_extras lets any arguments through, so the command reaches its refusal instead of a parse
  // error.
  sub->allow_extras();
  return [] { return BadInvocation("recipe", kNotBuilt); };
}

}  // namespace torvane::cli
