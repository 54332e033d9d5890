// torvane-cli: the headless station.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_args.h"
#include "image/result_code.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: torvane-cli COMMAND [options]\n"
               "\n"
               "commands:\n"
               "  platforms                 list the platforms of the definition file\n"
               "  image FILE                read an S-record image and list its regions\n"
               "      --platform NAME       use the platform's firmware windows\n"
               "      --window START:SIZE   a window of its own (repeatable, up to 4)\n"
               "      --no-range-check      do not check against the reserved regions\n"
               "      --reserved START:END  replace the reserved regions (repeatable)\n"
               "      --model-family N      handset family for the platform's flash limits\n"
               "\n"
               "common options:\n"
               "  --program-dir DIR   directory of the definition files (or TORVANE_HOME)\n"
               "  --json              machine-readable output\n"
               "  --trace             diagnostic trace lines on stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? static_cast<int>(torvane::ERR_BAD_PARAMS) : 0;
  }
  const std::string command = argv[1];
  torvane::cli::Args args(argc, argv, 2);
  if (command == "platforms") return torvane::cli::RunPlatforms(args);
  if (command == "image") return torvane::cli::RunImage(args);
  std::fprintf(stderr, "torvane-cli: unknown command '%s'\n\n", command.c_str());
  Usage(stderr);
  return static_cast<int>(torvane::ERR_BAD_PARAMS);
}
