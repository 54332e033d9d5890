#include "loader/download_settings.h"

#include "platform/program_dir.h"

namespace torvane {

void DownloadSettings::ResetToStartup(const std::string& program_directory) {
  program_dir = WithTrailingSeparator(program_directory);
  definition_file_path = program_dir + kPlatformDefFileName;
  reserved.Set(kDefaultReservedRegions);
  different_only = false;
}

}  // namespace torvane
