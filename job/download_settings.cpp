/*
 * Restores the start-up settings and copies reserved-region lists into the fixed array.
 */
#include "job/download_settings.h"

#include <algorithm>

#include "platform/program_dir.h"

namespace torvane {

void DownloadSettings::ResetToStartup(const std::string& program_directory) {
  program_dir = WithTrailingSeparator(program_directory);
  definition_file_path = program_dir + kPlatformDefFileName;
  SetReservedRegions(kDefaultReservedRegions.data(), kDefaultReservedRegions.size());
  different_only = false;
}

void DownloadSettings::SetReservedRegions(const MemRegion* list, std::uint32_t count) {
  // A list longer than 50 entries is cut to its first 50, and the rest are dropped without notice.
  reserved_count = std::min(count, kMaxReservedRegions);
  std::copy(list, list + reserved_count, reserved.begin());
}

}  // namespace torvane
