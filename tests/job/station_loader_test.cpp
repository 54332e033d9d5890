#include "job/station_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/sample_image.h"
#include "job/model_table.h"
#include "platform/serial_device.h"
#include "platform/trace.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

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
    // Whatever this machine has installed stays out of the test.
    request.installed_dirs = {installed_.dir()};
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
  test::TempDir installed_;  // empty unless a test installs a file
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
  const char* cause;  // "{dir}" stands for the program directory, "{installed}" for the installed one
};

TEST_F(StationLoaderTest, FailuresNameTheirStepAndStopTheLoad) {
  const FailureCase cases[] = {
      {"unknown platform", "Nowhere", "", "", "", 1, ERR_BAD_PLATFORM, LoadStep::kPlatform,
       "FLASH ERROR BAD PLATFORM",
       "[Nowhere] {dir}platformTessel.def: no such platform; the platforms are Tessel_Passive, "
       "Tessel_Passive_Chips, Tessel_Active, Tessel_M1, Marl_M1, Tansy_M1, Yarrow_NAND_USB"},
      {"definition file missing", "Tessel_M1", "", "platformTessel.def", "", 1, ERR_FILEIO, LoadStep::kPlatform,
       " PROBLEM WITH FILE! ", "cannot read the platform definition file {dir}platformTessel.def"},
      // The Marl family's chip types are needed only once a handset answers:
      // missing, no handset is contacted.
      {"chip types file missing", "Marl_M1", "", "flash_forMarl.types", "", 1, ERR_FLASHTYPE, LoadStep::kChipTypes,
       " ERR_FLASH_DEVICE! ", "cannot read the flash chip types file {dir}flash_forMarl.types"},
      // The model table is read before anything else of the program directory.
      {"model table missing", "Tessel_M1", "", "handsetModels.def", "", 1, ERR_FILEIO, LoadStep::kModelTable,
       " PROBLEM WITH FILE! ",
       "cannot read the handset model table {dir}handsetModels.def (none installed in {installed} either)"},
      {"model table malformed", "Tessel_M1", "", "", "handsetModels.def", 1, ERR_FILEIO, LoadStep::kModelTable,
       " PROBLEM WITH FILE! ", "{dir}handsetModels.def: no rows ([Row1] ...)"},
      {"unknown model", "Tessel_M1", "FooPhone", "", "", 1, ERR_BAD_PARAMS, LoadStep::kConfig, " ERR_BAD_PARAMS! ",
       "unknown model \"FooPhone\"; the known models are Marl, Fenn, Sorrel, Yarrow, Tansy, Vetch"},
      {"model in another case", "Tessel_M1", "TANSY", "", "", 1, ERR_BAD_PARAMS, LoadStep::kConfig,
       " ERR_BAD_PARAMS! ",
       "unknown model \"TANSY\" (model names are case-sensitive: Tansy); the known models are Marl, Fenn, Sorrel, "
       "Yarrow, Tansy, Vetch"},
      {"flash loader missing", "Tessel_M1", "", "flashloader.s3", "", 1, ERR_WRONG_FILE_FL, LoadStep::kFlashLoader,
       "FLASH ERROR WRONG FILE FLASHLODER", "Error: Unable to open file \"{dir}flashloader.s3\""},
      {"setup loader missing", "Tessel_M1", "", "setuploader.s3", "", 1, ERR_WRONG_FILE_SL, LoadStep::kSetupLoader,
       "FLASH ERROR WRONG FILE SETUPLOADER", "Error: Unable to open file \"{dir}setuploader.s3\""},
      // Both files are checked before either is read.
      {"setup loader unreadable, flash loader missing", "Tessel_M1", "", "flashloader.s3", "setuploader.s3", 1,
       ERR_WRONG_FILE_FL, LoadStep::kFlashLoader, "FLASH ERROR WRONG FILE FLASHLODER",
       "Error: Unable to open file \"{dir}flashloader.s3\""},
      {"setup loader unreadable", "Tessel_M1", "", "", "setuploader.s3", 1, ERR_WRONG_FILE_SL, LoadStep::kSetupLoader,
       "FLASH ERROR WRONG FILE SETUPLOADER",
       " {dir}setuploader.s3 FILE don't exist!!! : SRE line 1: {dir}setuploader.s3 is not a valid S-Record file!"},
      // No setup loader on this platform: a broken one is never looked at.
      {"no setup loader called for", "Tessel_Passive_Chips", "", "setuploader.s3", "", 1, SUCCESS, LoadStep::kNone,
       "", ""},
      {"one port more than slots", "Tessel_M1", "", "", "", kSlotCount + 1, ERR_BAD_PARAMS, LoadStep::kConfig,
       " ERR_BAD_PARAMS! ", "33 ports for 32 slots"},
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
    for (auto at = cause.find("{dir}"); at != std::string::npos; at = cause.find("{dir}")) cause.replace(at, 5, dir_.dir());
    if (auto at = cause.find("{installed}"); at != std::string::npos) cause.replace(at, 11, installed_.dir());
    EXPECT_EQ(load.result.code, c.code);
    EXPECT_EQ(load.result.step, c.step);
    EXPECT_EQ(load.result.operator_text, c.operator_text);
    EXPECT_EQ(load.result.cause, cause);
    EXPECT_EQ(load.station != nullptr, c.code == SUCCESS);
  }
}

// A program directory with only the definition files and loaders runs on
// the installed model table; a table of its own wins.
TEST_F(StationLoaderTest, AProgramDirectoryWithoutItsModelTableTakesTheInstalledOne) {
  const std::string own = dir_.dir() + kModelTableFileName;
  const std::string installed = installed_.dir() + kModelTableFileName;
  std::filesystem::rename(own, installed);
  StationRequest request = Request("Tessel_M1");
  request.model = "Marl";
  const StationLoad from_installed = LoadStation(request);
  ASSERT_TRUE(from_installed.result.ok()) << from_installed.result.cause;
  EXPECT_EQ(from_installed.station->settings().model_table_path, installed);
  EXPECT_EQ(from_installed.station->settings().model_family, 1u);

  // The directory's own table puts Marl in the default family.
  std::string text = installed_.ReadFile(kModelTableFileName);
  const std::size_t marl = text.find("Fragments=Marl\nFamily=1\n");
  ASSERT_NE(marl, std::string::npos);
  dir_.Write(kModelTableFileName, text.replace(marl, 24, "Fragments=Marl\nFamily=-\n"));
  const StationLoad from_own = LoadStation(request);
  ASSERT_TRUE(from_own.result.ok()) << from_own.result.cause;
  EXPECT_EQ(from_own.station->settings().model_table_path, own);
  EXPECT_EQ(from_own.station->settings().model_family, 0u);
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
  // The cause names the reader's line: the S-record line and address, or
  // the reserved region the image meets.
  const ImageCase cases[] = {
      {"beyond the 8 MB flash", "Tansy_M1", "", 0x800000, {0x800000, 0xFFFFFF}, "Address outside buffers ! 0x00800000"},
      {"on a reserved region", "Tessel_M1", "Tansy", 0xE90000, {0xEA0000, 0xFEFFFF},
       "Attempt to write to reserved region 0xea0000 - 0xfaffff"},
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
    EXPECT_EQ(load.result.cause.rfind(request.image + ": ", 0), 0u) << load.result.cause;
    EXPECT_NE(load.result.cause.find(c.trace), std::string::npos) << load.result.cause;
    EXPECT_FALSE(load.station);
    // The trace output the front end installed still gets every line.
    EXPECT_TRUE(trace.Contains(c.trace)) << trace.Joined();
  }
}

// Two workers on one device never finish; every way of naming the device
// twice is refused before anything is read.
TEST_F(StationLoaderTest, TwoSlotsOnOneDeviceAreRefused) {
  dir_.Write("ports.map", "[Ports]\nCOM5=/dev/null\nCOM6=" + dir_.dir() + "stable-name\n");
  struct Case {
    const char* what;
    std::vector<StationPort> ports;
    std::string cause;
  };
  std::vector<Case> cases = {
      {"one COM number twice", {{7, {}}, {8, {}}, {7, {}}},
       "slot 1 (COM7) and slot 3 (COM7) are the same device " + DefaultSerialDevicePath(7)},
  };
  // Windows lets only privileged users make symbolic links (Wine none at all);
  // names that lead to one device through a link are a Linux matter.
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/null", dir_.path() / "stable-name");
  cases.push_back({"a map entry through a link", {{5, {}}, {6, {}}},
                   "slot 1 (COM5) and slot 2 (COM6) are the same device /dev/null"});
  cases.push_back({"a device path and a COM number", {{200, dir_.dir() + "stable-name"}, {5, {}}},
                   "slot 1 (" + dir_.dir() + "stable-name) and slot 2 (COM5) are the same device /dev/null"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StationRequest request = Request("Tessel_M1");
    request.workers.ports = c.ports;
    const StationLoad load = LoadStation(request);
    EXPECT_EQ(load.result.code, ERR_BAD_PARAMS);
    EXPECT_EQ(load.result.step, LoadStep::kConfig);
    EXPECT_EQ(load.result.cause, c.cause);
    EXPECT_FALSE(load.station);
  }
  StationRequest distinct = Request("Tessel_M1");
  distinct.workers.ports = {{5, {}}, {7, {}}};
  EXPECT_TRUE(LoadStation(distinct).result.ok());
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

// "OPEN" and LoadStation take each format: the image as Intel HEX opens
// with the same bytes as its S-records; a raw binary needs its base; and a
// refused file leaves no image open, whatever was open before.
TEST_F(StationLoaderTest, OpenImageTakesEachFormatAndARefusalForgetsTheImage) {
  const std::string srec = WriteImage(100000);
  const std::string hex_text = test::IntelHexText(image_.regions, image_.flat);
  const std::string hex = dir_.Write("fw.hex", hex_text);
  ASSERT_GE(image_.regions.size(), 2u);
  const MemRegion span{image_.regions[1].start, image_.regions.back().end};
  const std::string bin =
      dir_.Write("fw.bin", std::string(image_.flat.begin() + span.start, image_.flat.begin() + span.end + 1));
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(dir_.dir());
  settings->platform.platform_name = "Tessel_M1";
  ASSERT_TRUE(ApplyPlatform(*settings).ok());

  ASSERT_TRUE(OpenImage(*settings, srec).ok());
  const std::uint32_t srec_crc = settings->firmware_crc;
  const std::uint64_t srec_bytes = settings->firmware_bytes;
  ASSERT_TRUE(OpenImage(*settings, hex).ok());
  EXPECT_TRUE(settings->FirmwareReady());
  EXPECT_EQ(settings->firmware_crc, srec_crc);
  EXPECT_EQ(settings->firmware_bytes, srec_bytes);
  // The file is as "OPEN" read it until it is written again: a hash taken
  // after that would not be of the bytes loaded.
  EXPECT_TRUE(ImageFileUnchanged(*settings, hex));
  EXPECT_FALSE(ImageFileUnchanged(*settings, srec));
  dir_.Write("fw.hex", hex_text.substr(0, hex_text.size() / 2));
  EXPECT_FALSE(ImageFileUnchanged(*settings, hex));
  dir_.Write("fw.hex", hex_text);
  ASSERT_TRUE(OpenImage(*settings, hex).ok());

  // Without a base a binary is refused before it is read.
  const LoadResult no_base = OpenImage(*settings, bin);
  EXPECT_EQ(no_base.code, ERR_BAD_PARAMS);
  EXPECT_EQ(no_base.step, LoadStep::kImage);
  EXPECT_EQ(no_base.cause, bin + ": a binary image needs a base address, the address of its first byte");
  EXPECT_FALSE(settings->FirmwareReady());

  FirmwareFileOptions options;
  options.base = span.start;
  ASSERT_TRUE(OpenImage(*settings, bin, options).ok());
  EXPECT_TRUE(settings->FirmwareReady());
  EXPECT_EQ(settings->firmware_bytes, RegionSize(span));
  EXPECT_EQ(settings->firmware_image.region_count, 1u);

  std::string damaged = hex_text;
  char& checksum_digit = damaged[damaged.find('\r') - 1];  // of the first record
  checksum_digit = checksum_digit == '0' ? '1' : '0';
  const std::string bad = dir_.Write("bad.hex", damaged);
  const LoadResult refused = OpenImage(*settings, bad);
  EXPECT_EQ(refused.code, ERR_BAD_SREC_CHECKSUM);
  EXPECT_EQ(refused.cause, bad + ": HEX line 1: Checksum mismatch in Intel HEX file");
  EXPECT_FALSE(settings->FirmwareReady());

  StationRequest request = Request("Tessel_M1");
  request.image = bin;
  request.base = span.start;
  const StationLoad load = LoadStation(request);
  ASSERT_TRUE(load.result.ok()) << load.result.cause;
  EXPECT_EQ(load.station->image_bytes(), RegionSize(span));
}

}  // namespace
}  // namespace torvane
