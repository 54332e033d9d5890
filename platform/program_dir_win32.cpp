#include <windows.h>

#include <string>
#include <vector>

#include "platform/program_dir.h"

namespace torvane {

char PathSeparator() { return '\\'; }

std::string ExecutableDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string exe(path, n);
  const std::size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : exe.substr(0, slash + 1);
}

// The zip keeps programs and data in one folder; there is no other place.
std::vector<std::string> InstalledDataDirs() { return {ExecutableDir()}; }

}  // namespace torvane
