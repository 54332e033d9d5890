#pragma once
// A station on one simulated handset: the shared settings loaded from the
// sample definition files the way the station loads them, a generated
// firmware image, the handset on its pseudo-terminal and a loader job on a
// real link to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/sample_image.h"
#include "image/srecord_reader.h"
#include "job/station_loader.h"
#include "loader/boot_loader.h"
#include "loader/download_settings.h"
#include "loader/flash_loader_handover.h"
#include "loader/loader_job.h"
#include "sim/fault_plan.h"
#include "sim/sim_handset.h"
#include "tests/support/loader_test_host.h"
#include "tests/support/sim_fault.h"
#include "tests/support/temp_dir.h"

namespace torvane::test {

// Boot loader talk and hand-over: the connect step of a job.
inline ResultCode Connect(LoaderJob& job) {
  const ResultCode boot = TalkToBootloader(job);
  return boot == SUCCESS ? TalkToFlashloaderForFamily(job) : boot;
}

class StationBench {
 public:
  // Reads `platform` for `family` and the loaders as the station does on
  // "Apply PF"; false (with a gtest failure) when the sample files do not read.
  bool Configure(const std::string& platform, ModelFamily family) {
    settings = std::make_unique<DownloadSettings>();
    settings->ResetToStartup(TORVANE_TEST_DATA_DIR);
    settings->model_family = family;
    settings->platform.platform_name = platform;
    return Succeeded(ApplyPlatform(*settings), platform);
  }

  // Generates a firmware image of `bytes` data bytes and opens it.
  bool LoadImage(std::uint32_t bytes, std::uint32_t seed = 1, std::uint32_t span = 4u << 20) {
    SampleImageOptions options;
    options.total_bytes = bytes;
    options.seed = seed;
    options.span = span;
    image = MakeSampleImage(options);
    const std::string path = dir.Write("firmware.s3", image.srecords);
    if (bytes == 0) {
      // The station refuses an image without data; the loader's own handling
      // of an empty region list is still worth driving directly.
      return ReadSRecordFile(settings->reserved.view(), settings->firmware_image, path, true) == SUCCESS;
    }
    return Succeeded(OpenImage(*settings, path), path);
  }

  // Starts the handset and a loader job on a link to it.
  bool Start(sim::HandsetConfig config) {
    config.types_dir = TORVANE_TEST_DATA_DIR;
    std::string error;
    handset = sim::SimHandset::Start(config, &error);
    if (!handset) {
      ADD_FAILURE() << "handset: " << error;
      return false;
    }
    host = std::make_unique<RecordingLoaderHost>(handset->SlavePath());
    if (!host->opened()) {
      ADD_FAILURE() << "link did not open";
      return false;
    }
    job = std::make_unique<LoaderJob>(*host, *settings);
    return true;
  }

  // True when the handset's flash holds the image in every image region.
  ::testing::AssertionResult FlashMatchesImage() const {
    for (const MemRegion& r : image.regions) {
      const std::vector<std::uint8_t> flash = handset->ReadFlash(r.start, r.end - r.start + 1);
      const std::vector<std::uint8_t> expected(image.flat.begin() + r.start, image.flat.begin() + r.end + 1);
      if (flash != expected) {
        std::size_t i = 0;
        while (i < flash.size() && i < expected.size() && flash[i] == expected[i]) ++i;
        return ::testing::AssertionFailure() << "flash differs at 0x" << std::hex << (r.start + i);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Number of commands of `word` the handset logged.
  int Commands(const std::string& word) const {
    int n = 0;
    for (const std::string& line : handset->CommandLog()) {
      if (line.find("\"" + word + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  static bool Succeeded(const LoadResult& result, const std::string& what) {
    EXPECT_TRUE(result.ok()) << what << ": " << result.operator_text << " " << result.cause;
    return result.ok();
  }

  TempDir dir;
  std::unique_ptr<DownloadSettings> settings;
  SampleImage image;
  std::unique_ptr<sim::SimHandset> handset;
  std::unique_ptr<RecordingLoaderHost> host;
  std::unique_ptr<LoaderJob> job;
};

}  // namespace torvane::test
