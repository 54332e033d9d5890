/*
 * Chooses the program directory in this order: the explicit argument, then TORVANE_HOME, then the
 * executable's folder. The first two get a trailing separator added when they lack one.
 */
#include "platform/program_dir.h"

#include <cstdlib>

namespace torvane {

std::string WithTrailingSeparator(std::string dir) {
  if (dir.empty()) return dir;
  const char last = dir.back();
  if (last != '/' && last != '\\') dir.push_back(PathSeparator());
  return dir;
}

std::string ResolveProgramDir(const std::string& explicit_dir) {
  if (!explicit_dir.empty()) return WithTrailingSeparator(explicit_dir);
  // An empty TORVANE_HOME counts as unset.
  if (const char* home = std::getenv("TORVANE_HOME"); home != nullptr && *home != '\0') {
    return WithTrailingSeparator(home);
  }
  return ExecutableDir();
}

}  // namespace torvane
