/*
 * Implements the platforms subcommand. It loads the platform definition file from the program
 * directory and prints its section names, one per line or as JSON together with the file's path.
 * If the file cannot be read, the exit code is ERR_FILEIO.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "image/platform_def.h"
#include "image/result_code.h"
#include "platform/profile.h"
#include "platform/program_dir.h"

namespace torvane::cli {

namespace {

int RunPlatforms(const CommonOptions& common) {
  const std::string path = ResolveProgramDir(common.program_dir) + kPlatformDefFileName;
  const ProfileFile file = ProfileFile::Load(path);
  if (!file.loaded()) {
    std::fprintf(stderr, "torvane-cli: cannot read %s\n", path.c_str());
    return static_cast<int>(ERR_FILEIO);
  }
  const auto names = file.SectionNames();
  if (common.json) {
    std::printf("%s\n", nlohmann::json{{"file", path}, {"platforms", names}}.dump().c_str());
  } else {
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
  }
  return 0;
}

}  // namespace

CommandRun AddPlatformsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand("platforms", "list the platforms of the platform definition file");
  AddCommonOptions(*sub, common);
  // `common` is captured by reference and must outlive the returned closure.
  return [&common] { return RunPlatforms(common); };
}

}  // namespace torvane::cli
