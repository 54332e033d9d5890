#pragma once
// A station on one simulated handset: the shared settings read from the
// sample definition files, a generated firmware image, the handset on its
// pseudo-terminal and a loader job on a real link to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/platform_def.h"
#include "loader/boot_loader.h"
#include "loader/flash_loader_handover.h"
#include "image/srecord_reader.h"
#include "loader/download_settings.h"
#include "loader/loader_job.h"
#include "sim/sim_handset.h"
#include "tests/support/loader_test_host.h"
#include "tests/support/sim_fault.h"
#include "tests/support/temp_dir.h"
#include "tools/sample_image.h"

namespace torvane::test {

// Boot loader talk and hand-over: the connect step of a job.
inline ResultCode Connect(LoaderJob& job) {
  const ResultCode boot = TalkToBootloader(job);
  return boot == SUCCESS ? TalkToFlashloaderForFamily(job) : boot;
}

class StationBench {
 public:
  // Reads `platform` for `family` and the loaders; false (with a gtest
  // failure) when the sample files do not read.
  bool Configure(const std::string& platform, ModelFamily family) {
    settings = std::make_unique<DownloadSettings>();
    settings->ResetToStartup(TORVANE_TEST_DATA_DIR);
    settings->model_family = family;
    settings->platform.platform_name = platform;
    if (!ReadPlatformDef(settings->platform_source(), settings->platform, settings->images()) || !AllocateImageBuffers(settings->images())) {
      ADD_FAILURE() << "platform " << platform;
      return false;
    }
    const PlatformDef& def = settings->platform;
    if (!def.setup_loader_path.empty() &&
        ReadSRecordFile(settings->reserved.view(), settings->setup_loader_image, def.setup_loader_path, false) != SUCCESS) {
      ADD_FAILURE() << "setup loader";
      return false;
    }
    if (ReadSRecordFile(settings->reserved.view(), settings->flash_loader_image, def.flash_loader_path, false) != SUCCESS) {
      ADD_FAILURE() << "flash loader";
      return false;
    }
    return true;
  }

  // Generates and reads a firmware image of `bytes` data bytes.
  bool LoadImage(std::uint32_t bytes, std::uint32_t seed = 1, std::uint32_t span = 4u << 20) {
    SampleImageOptions options;
    options.total_bytes = bytes;
    options.seed = seed;
    options.span = span;
    image = MakeSampleImage(options);
    const std::string path = dir.Write("firmware.s3", image.srecords);
    const ResultCode rc = ReadSRecordFile(settings->reserved.view(), settings->firmware_image, path, true);
    EXPECT_EQ(rc, SUCCESS);
    return rc == SUCCESS;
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

  TempDir dir;
  std::unique_ptr<DownloadSettings> settings;
  SampleImage image;
  std::unique_ptr<sim::SimHandset> handset;
  std::unique_ptr<RecordingLoaderHost> host;
  std::unique_ptr<LoaderJob> job;
};

}  // namespace torvane::test
