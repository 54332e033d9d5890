// torvane-cli: the headless station.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
               "  flash                     download an image into up to 8 handsets at once\n"
               "      (torvane-cli flash --help for its options)\n"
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
  // Common options may also stand before the command: move them behind it.
  std::vector<char*> ordered{argv[0]};
  std::vector<char*> leading;
  int i = 1;
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
    leading.push_back(argv[i]);
    if (std::strcmp(argv[i], "--program-dir") == 0 && i + 1 < argc) leading.push_back(argv[++i]);
    ++i;
  }
  if (i >= argc) {
    Usage(stderr);
    return static_cast<int>(torvane::ERR_BAD_PARAMS);
  }
  const std::string command = argv[i];
  ordered.push_back(argv[i]);
  ordered.insert(ordered.end(), argv + i + 1, argv + argc);
  ordered.insert(ordered.end(), leading.begin(), leading.end());
  torvane::cli::Args args(static_cast<int>(ordered.size()), ordered.data(), 2);
  if (command == "platforms") return torvane::cli::RunPlatforms(args);
  if (command == "image") return torvane::cli::RunImage(args);
  if (command == "flash") return torvane::cli::RunFlash(args);
  std::fprintf(stderr, "torvane-cli: unknown command '%s'\n\n", command.c_str());
  Usage(stderr);
  return static_cast<int>(torvane::ERR_BAD_PARAMS);
}
