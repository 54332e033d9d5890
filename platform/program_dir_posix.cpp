#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/program_dir.h"

namespace torvane {

namespace {

// Where the Debian package puts the programs and their data files
// (cmake/TorvanePackaging.cmake): a program built and run elsewhere still
// finds the installed data there.
constexpr char kPackageDataDir[] = "/usr/lib/torvane/";

}  // namespace

char PathSeparator() { return '/'; }

std::string ExecutableDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::vector<std::string> InstalledDataDirs() {
  std::vector<std::string> dirs{ExecutableDir()};
  if (dirs.front() != kPackageDataDir) dirs.emplace_back(kPackageDataDir);
  return dirs;
}

}  // namespace torvane
