#pragma once
// The program directory: where the definition files, the chip types, the
// loaders and the port logs live.

#include <string>
#include <vector>

namespace torvane {

// The path separator of this platform, as a program directory ends with it.
char PathSeparator();

// Returns `dir` with a trailing separator added when it lacks one.
std::string WithTrailingSeparator(std::string dir);

// Chooses the program directory: `explicit_dir` when not empty, else the
// TORVANE_HOME environment variable when set, else the directory of the
// running executable. The result ends with the separator.
std::string ResolveProgramDir(const std::string& explicit_dir);

// The directory that holds the running executable, ending with the separator.
std::string ExecutableDir();

// Where an installation keeps its data files, for a program directory that
// lacks one: the running executable's own folder (the build and the Windows
// zip put the data there), then on Linux the package's data directory. Each
// ends with the separator; none is named twice.
std::vector<std::string> InstalledDataDirs();

}  // namespace torvane
