#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "image/platform_def.h"
#include "image/result_code.h"
#include "platform/profile.h"
#include "platform/program_dir.h"

namespace torvane::cli {

int RunPlatforms(Args& args) {
  CommonOptions common;
  while (!args.Done()) {
    bool error = false;
    if (args.TakeCommon(common, error)) {
      if (error) return static_cast<int>(ERR_BAD_PARAMS);
      continue;
    }
    std::fprintf(stderr, "torvane-cli platforms: unknown option '%s'\n", args.Peek().c_str());
    return static_cast<int>(ERR_BAD_PARAMS);
  }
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

}  // namespace torvane::cli
