#include "job/station_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"
#include "tools/sample_image.h"

namespace torvane {
namespace {

// A program directory of the test's own with the sample definition files and
// loaders, which a case may break, and a generated firmware image.
class StationLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgramDir(); }

  void FreshProgramDir() {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    for (const auto& entry : std::filesystem::directory_iterator(TORVANE_TEST_DATA_DIR)) {
      std::filesystem::copy_file(entry.path(), dir_.path() / entry.path().filename());
    }
  }

  // An image of `bytes` data bytes: a boot block, then blocks from
  // `first_block` on.
  std::string WriteImage(std::uint32_t bytes, std::uint32_t first_block = 0x10000) {
    SampleImageOptions options;
    options.total_bytes = bytes;
    options.first_block = first_block;
    image_ = MakeSampleImage(options);
    return dir_.Write("fw.s3", image_.srecords);
  }

  StationRequest Request(const std::string& platform, std::uint32_t ports = 1) {
    StationRequest request;
    request.program_dir = dir_.dir();
    request.platform = platform;
    request.image = WriteImage(100000);
    request.options.log_enabled = false;
    for (std::uint32_t i = 0; i < ports; ++i) request.workers.ports.push_back({5 + i, {}});
    return request;
  }

  bool ImageMeets(MemRegion range) const {
    for (const MemRegion& r : image_.regions) {
      if (RegionsIntersect(r, range)) return true;
    }
    return false;
  }

  test::TempDir dir_;
  SampleImage image_;
};

TEST_F(StationLoaderTest, GoodLoadPreparesOneWorkerPerPort) {
  StationRequest request = Request("Tessel_M1", 2);
  request.model = "Marl_X";  // the model, not the platform, picks the table row
  request.options.verify = true;
  request.workers.baud = 921600;
  request.workers.power_control = true;
  const StationLoad load = LoadStation(request);
  ASSERT_TRUE(load.result.ok()) << load.result.operator_text << load.result.cause;
  ASSERT_TRUE(load.station);
  EXPECT_TRUE(load.result.warnings.empty());

  Station& station = *load.station;
  const DownloadSettings& settings = station.settings();
  EXPECT_EQ(settings.model_family, 1u);
  ASSERT_EQ(settings.reserved.count, 2u);
  EXPECT_EQ(settings.reserved.list[0], (MemRegion{0x20000000, 0x2000FFFF}));
  EXPECT_TRUE(settings.verify_mode);
  EXPECT_FALSE(settings.log_enabled);
  EXPECT_EQ(settings.firmware_path, request.image);
  EXPECT_GT(settings.setup_loader_image.region_count, 0u);
  EXPECT_GT(settings.flash_loader_image.region_count, 0u);
  EXPECT_EQ(station.image_bytes(), 100000u);
  EXPECT_EQ(ImageDataBytes(settings), 100000u);

  ASSERT_EQ(station.size(), 2u);
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    CTorvaneThread& worker = station.worker(slot);
    EXPECT_EQ(worker.com_number(), 5 + slot);
    EXPECT_EQ(worker.slot_index(), slot);
    EXPECT_EQ(worker.target_baud(), 921600u);
    EXPECT_EQ(worker.options(), 3u);
    EXPECT_TRUE(worker.power_control());
    EXPECT_EQ(worker.GetState(), CTorvaneThread::kStateIdle);
  }
}

struct FailureCase {
  const char* what;
  const char* platform;
  const char* model;
  const char* removed;    // file taken from the program directory, or ""
  const char* corrupted;  // file whose text is replaced, or ""
  std::uint32_t ports;
  ResultCode code;
  LoadStep step;
  const char* operator_text;
  const char* cause;  // "{dir}" stands for the program directory
};

TEST_F(StationLoaderTest, FailuresNameTheirStepAndStopTheLoad) {
  const FailureCase cases[] = {
      {"unknown platform", "Nowhere", "", "", "", 1, ERR_BAD_PLATFORM, LoadStep::kPlatform,
       "FLASH ERROR BAD PLATFORM", "[Nowhere] {dir}platformTessel.def"},
      {"flash loader missing", "Tessel_M1", "", "flashloader.s3", "", 1, ERR_WRONG_FILE_FL, LoadStep::kFlashLoader,
       "FLASH ERROR WRONG FILE FLASHLODER", "Error: Unable to open file \"{dir}flashloader.s3\""},
      {"setup loader missing", "Tessel_M1", "", "setuploader.s3", "", 1, ERR_WRONG_FILE_SL, LoadStep::kSetupLoader,
       "FLASH ERROR WRONG FILE SETUPLOADER", "Error: Unable to open file \"{dir}setuploader.s3\""},
      // Both files are checked before either is read.
      {"setup loader unreadable, flash loader missing", "Tessel_M1", "", "flashloader.s3", "setuploader.s3", 1,
       ERR_WRONG_FILE_FL, LoadStep::kFlashLoader, "FLASH ERROR WRONG FILE FLASHLODER",
       "Error: Unable to open file \"{dir}flashloader.s3\""},
      {"setup loader unreadable", "Tessel_M1", "", "", "setuploader.s3", 1, ERR_WRONG_FILE_SL, LoadStep::kSetupLoader,
       "FLASH ERROR WRONG FILE SETUPLOADER", " {dir}setuploader.s3 FILE don't exist!!! "},
      // No setup loader on this platform: a broken one is never looked at.
      {"no setup loader called for", "Tessel_Passive_Chips", "", "setuploader.s3", "", 1, SUCCESS, LoadStep::kNone,
       "", ""},
      {"nine ports", "Tessel_M1", "", "", "", 9, ERR_BAD_PARAMS, LoadStep::kConfig, " ERR_BAD_PARAMS! ",
       "9 ports for 8 slots"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshProgramDir();
    if (*c.removed) std::filesystem::remove(dir_.path() / c.removed);
    if (*c.corrupted) dir_.Write(c.corrupted, "not an S-record file");
    StationRequest request = Request(c.platform, c.ports);
    request.model = c.model;
    const StationLoad load = LoadStation(request);
    std::string cause = c.cause;
    if (const auto at = cause.find("{dir}"); at != std::string::npos) cause.replace(at, 5, dir_.dir());
    EXPECT_EQ(load.result.code, c.code);
    EXPECT_EQ(load.result.step, c.step);
    EXPECT_EQ(load.result.operator_text, c.operator_text);
    EXPECT_EQ(load.result.cause, cause);
    EXPECT_EQ(load.station != nullptr, c.code == SUCCESS);
  }
}

TEST_F(StationLoaderTest, ImageOutsideTheWindowsOrOnAReservedRegionIsRefused) {
  struct ImageCase {
    const char* what;
    const char* platform;
    const char* model;
    std::uint32_t first_block;
    MemRegion hit;  // what the image must meet for the case to mean anything
    const char* trace;
  };
  const ImageCase cases[] = {
      {"beyond the 8 MB flash", "Tansy_M1", "", 0x800000, {0x800000, 0xFFFFFF}, "Address outside buffers !"},
      {"on a reserved region", "Tessel_M1", "Tansy", 0xE90000, {0xEA0000, 0xFEFFFF},
       "Attempt to write to reserved region"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    StationRequest request = Request(c.platform);
    request.model = c.model;
    request.image = WriteImage(0x40000, c.first_block);
    ASSERT_TRUE(ImageMeets(c.hit));
    test::RecordingTraceSink trace;
    const StationLoad load = LoadStation(request);
    EXPECT_EQ(load.result.code, ERR_BAD_SREC_ADDR);
    EXPECT_EQ(load.result.step, LoadStep::kImage);
    EXPECT_EQ(load.result.operator_text, " ERR_BAD_SREC_ADDR! ");
    EXPECT_EQ(load.result.cause, request.image);
    EXPECT_FALSE(load.station);
    EXPECT_TRUE(trace.Contains(c.trace)) << trace.Joined();
  }
}

TEST_F(StationLoaderTest, ApplyPlatformChecksOverlappingReservedRegionsOnlyInVerifyMode) {
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "program");
    DownloadSettings settings;
    settings.ResetToStartup(dir_.dir());
    settings.platform.platform_name = "Tessel_M1";
    settings.verify_mode = verify;
    const MemRegion reserved[] = {{0x8000, 0x9FFF}, {0x2000, 0x3FFF}, {0x3000, 0x30FF}};
    settings.reserved.Set(reserved);
    const LoadResult result = ApplyPlatform(settings);
    // A warning only: the platform and the loaders are read all the same.
    EXPECT_TRUE(result.ok()) << result.operator_text;
    const std::vector<std::string> warned{" FLASH ERROR RANGE CHECK"};
    EXPECT_EQ(result.warnings, verify ? warned : std::vector<std::string>{});
    EXPECT_GT(settings.flash_loader_image.region_count, 0u);
    const std::vector<MemRegion> sorted(settings.reserved.view().begin(), settings.reserved.view().end());
    EXPECT_EQ(sorted, (std::vector<MemRegion>{{0x2000, 0x3FFF}, {0x3000, 0x30FF}, {0x8000, 0x9FFF}}));
  }
}

}  // namespace
}  // namespace torvane
