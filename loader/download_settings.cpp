/*
 * Resets the record to its start-up state, decides whether the opened firmware image still fits
 * the current platform generation and reserved regions, and clears every trace of an opened image.
 */
#include "loader/download_settings.h"

#include <algorithm>

#include "platform/program_dir.h"

namespace torvane {

void DownloadSettings::ResetToStartup(const std::string& program_directory) {
  program_dir = WithTrailingSeparator(program_directory);
  definition_file_path = program_dir + kPlatformDefFileName;
  reserved.Set(kDefaultReservedRegions);
  different_only = false;
}

bool DownloadSettings::FirmwareReady() const {
  // Generation 0 marks "no image", so a zero image generation is never ready, even against a zero
  // platform generation.
  if (image_generation == 0 || image_generation != platform_generation) return false;
  if (firmware_image.region_count == 0) return false;
  const auto now = reserved.view();
  const auto then = image_reserved.view();
  // The four-iterator std::equal also fails when the two region lists differ in count; only start
  // and end of each region are compared.
  return std::equal(now.begin(), now.end(), then.begin(), then.end(),
                    [](const MemRegion& a, const MemRegion& b) { return a.start == b.start && a.end == b.end; });
}

void DownloadSettings::ForgetFirmware() {
  image_generation = 0;
  firmware_image.region_count = 0;
  firmware_path.clear();
  firmware_bytes = 0;
  firmware_crc = 0;
  firmware_sha256.clear();
  firmware_file_stamp.clear();
}

}  // namespace torvane
