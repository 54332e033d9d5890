/*
 * Tests number parsing and the reading of one platform section into PlatformDef and into the
 * firmware and loader image windows. PlatformDefTest writes a definition file with an [Other]
 * section before [P], resets the settings to that directory and calls ReadPlatformDef for the
 * section named by platform_name. Tests read the resulting windows and fields, and trace sinks
 * record the report lines. Every failure case must leave exactly one trace line naming its cause.
 * A last test reads every named section of the sample file in the test data directory.
 */
#include "image/platform_def.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loader/download_settings.h"
#include "tests/support/recording_trace_sink.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// When "0x" appears in the text, the digits after it are read as hex; otherwise the leading
// decimal digits are read, stopping at the first non-digit. So "1,0x20" gives 0x20, "12abc" gives
// 12, "0x1g" stops at g and gives 1, and "abc", "" and a bare "0x" give 0.
TEST(ParseNumber, HexAnywhereElseDecimal) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0},
      {"  0x10", 0x10}, {"1,0x20", 0x20}, {"0x", 0}, {"0x4000000", 0x4000000}, {"0x1g", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
}

// The checked form returns false once a value passes 4294967295, even when text follows the digits
// ("99999999999abc"). Leading zeros don't count against it, so "0x0000000010" fits. The output
// starts at 7 and is compared only on success.
TEST(ParseNumber, CheckedFormRefusesWhatDoesNotFit32Bits) {
  struct Case {
    const char* text;
    bool fits;
    std::uint32_t value;
  } cases[] = {
      {"4294967295", true, 0xFFFFFFFFu}, {"0xFFFFFFFF", true, 0xFFFFFFFFu}, {"0x0000000010", true, 0x10},
      {"12abc", true, 12},               {"", true, 0},                      {"1,0x20", true, 0x20},
      {"4294967296", false, 0},          {"0x100000000", false, 0},          {"99999999999abc", false, 0},
      {"0x1FFFFFFFF,16", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t value = 7;
    EXPECT_EQ(ParseNumberChecked(c.text, value), c.fits) << c.text;
    if (c.fits) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // The decimal-only form has the same limit: 4294967295 fits and 4294967297 does not.
  std::uint32_t value = 0;
  EXPECT_TRUE(ParseDecimalChecked("4294967295", value));
  EXPECT_FALSE(ParseDecimalChecked("4294967297", value));
}

class PlatformDefTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_ = std::make_unique<DownloadSettings>(); }

  // Writes one section "P" with `body` and reads it.
  bool ReadSection(const std::string& body, ModelFamily family = 0) {
    // [Other] has its own FlashLoader, so the "no flash loader" case, which fails anyway, shows
    // that keys are taken only from the named section.
    dir_.Write("platformTessel.def", "[Other]\nFlashLoader=x.s3\n\n[P]\n" + body);
    // The reset runs before the family and name are set, so every call, including repeated calls
    // within one test, starts from startup defaults with the family and name the read should see.
    settings_->ResetToStartup(dir_.dir());
    settings_->model_family = family;
    settings_->platform.platform_name = "p";  // section names compare without case
    return ReadPlatformDef(settings_->platform_source(), settings_->platform, settings_->images());
  }

  const ImageBuffer& fw() const { return settings_->firmware_image; }

  test::TempDir dir_;
  std::unique_ptr<DownloadSettings> settings_;
  test::RecordingTraceSink trace_;
};

// Without flash entries, the firmware gets one window of 16 MB from 0 (0 to 0xFFFFFF). The loader
// path is joined to the program directory. The value ACTIVE is reported as "active", so the boot
// loader type is matched without regard to case.
TEST_F(PlatformDefTest, MinimalActiveSection) {
  ASSERT_TRUE(ReadSection("FlashLoader=fl.s3\nBootLoader=ACTIVE\n")) << trace_.Joined();
  const PlatformDef& def = settings_->platform;
  EXPECT_TRUE(def.boot_loader_active);
  EXPECT_FALSE(def.use_setup_loader);
  EXPECT_TRUE(def.setup_loader_path.empty());
  EXPECT_EQ(def.flash_loader_path, dir_.dir() + "fl.s3");
  EXPECT_EQ(def.flash_loader_base, 0u);
  EXPECT_EQ(def.setup_loader_base, 0u);
  ASSERT_EQ(fw().window_count, 1u);
  EXPECT_EQ(fw().windows[0].start, 0u);
  EXPECT_EQ(fw().windows[0].end, 0xFFFFFFu);
  EXPECT_EQ(settings_->flash_loader_image.windows[0].end, kLoaderWindowSize - 1);
  EXPECT_TRUE(trace_.Contains("Boot loader protocol type: active\n"));
  EXPECT_TRUE(trace_.Contains("Setup loader: -\n"));
  EXPECT_TRUE(trace_.Contains("Stack buffers: 1\n"));
  EXPECT_TRUE(trace_.Contains("0: 0x00000000 - 0x00ffffff [16 MB (16777216 Bytes)]\n"));
}

// Under MIT=1 a flash entry is base,size in MB. Flash0=0x20000000,32 spans 0x20000000 + 0x2000000
// - 1 = 0x21FFFFFF, and Flash1 with 8 MB ends at 0x247FFFFF. chip_description comes out true
// although no ChipDesc key is given.
TEST_F(PlatformDefTest, Mit1WithSetupLoaderAndFlashList) {
  ASSERT_TRUE(ReadSection("MIT=1\nSetupLoader=sl.s3\nSetupLoaderBaseAddr=0x40000000\nFlashLoader=fl.s3\n"
                          "FlashLoaderBaseAddr=0x40020000\nStackBaseAddr=0x4003fff0\n"
                          "Flash0=0x20000000,32\nFlash1=0x24000000,8\n"))
      << trace_.Joined();
  const PlatformDef& def = settings_->platform;
  EXPECT_TRUE(def.use_setup_loader);
  EXPECT_TRUE(def.chip_description);
  EXPECT_EQ(def.memory_interface_type, 1u);
  EXPECT_EQ(def.setup_loader_path, dir_.dir() + "sl.s3");
  EXPECT_EQ(def.stack_base, 0x4003FFF0u);
  ASSERT_EQ(fw().window_count, 2u);
  EXPECT_EQ(fw().windows[0].start, 0x20000000u);
  EXPECT_EQ(fw().windows[0].end, 0x21FFFFFFu);
  EXPECT_EQ(fw().windows[1].end, 0x247FFFFFu);
  EXPECT_EQ(settings_->setup_loader_image.windows[0].start, 0x40000000u);
  EXPECT_TRUE(trace_.Contains("Setup loader base addr: 0x40000000\n"));
}

// Under MIT 0 with ChipDesc=1, a flash entry is base,size in MB,index. 0x100000 + 8 MB - 1 gives
// 0x8FFFFF. A nonzero SetupLoaderIgnore drops the setup loader even though a path is given.
TEST_F(PlatformDefTest, Mit0ChipListAndIgnoredSetupLoader) {
  ASSERT_TRUE(ReadSection("BootLoader=passive\nSetupLoaderIgnore=0x1\nSetupLoader=sl.s3\nFlashLoader=fl.s3\n"
                          "ChipDesc=1\nFlash0=0x100000,8,0\nFlash1=0x1000000,4,3\n"));
  const PlatformDef& def = settings_->platform;
  EXPECT_TRUE(def.setup_loader_ignored);
  EXPECT_FALSE(def.use_setup_loader);
  EXPECT_TRUE(def.setup_loader_path.empty());
  ASSERT_EQ(def.flash_count, 2u);
  EXPECT_EQ(def.flash[1].index, 3u);
  EXPECT_EQ(def.flash[1].size, 4u << 20);
  EXPECT_EQ(fw().windows[0].start, 0x100000u);
  EXPECT_EQ(fw().windows[0].end, 0x8FFFFFu);
}

// family is passed through because one size limit depends on it: 200 MB fails in family 0 but
// passes in families 4 and 6.
struct FailCase {
  const char* what;
  std::string body;
  ModelFamily family;
  const char* trace;
};

TEST_F(PlatformDefTest, FailuresWriteTheirTraceLine) {
  const std::string mit1 = "MIT=1\nSetupLoader=sl.s3\nFlashLoader=fl.s3\nFlashLoaderBaseAddr=0x100\n";
  const std::string mit0 = "BootLoader=passive\nFlashLoader=fl.s3\nChipDesc=1\n";
  // Worked limits: under MIT 1, 0x21000000 / 0x4000000 = 8.25, so the base is off a 64 MB
  // boundary. 0xFC000000 + 128 MB reaches 2^32. A fifth device is refused, as is a MIT 0 index of
  // 8 (0 and 3 pass). MaxImageSize must lie between 4 and 64. A loader window is 0x20000 long, so
  // the base 0xFFFF0000 runs past 4 GB.
  const FailCase cases[] = {
      {"no flash loader", "BootLoader=active\n", 0, "Platform: unknown or corrupted platform: \"p\"\n"},
      {"mit 2", "FlashLoader=fl.s3\nMIT=2\n", 0, "Platform: invalid MIT: 2\n"},
      {"boot loader type", "FlashLoader=fl.s3\nBootLoader=sleepy\n", 0, "Platform: invalid boot loader type: sleepy\n"},
      {"no boot loader", "FlashLoader=fl.s3\n", 0, "Platform: invalid boot loader type: \n"},
      {"mit 1 without setup loader", "MIT=1\nFlashLoader=fl.s3\nFlash0=0,8\n", 0, "Platform: missing setup loader\n"},
      {"setup loader base", "BootLoader=active\nFlashLoader=fl.s3\nSetupLoaderBaseAddr=0x1002\n", 0,
       "Platform: invalid SL base address 0x00001002\n"},
      {"mit 1 default flash loader base", "MIT=1\nSetupLoader=sl.s3\nFlashLoader=fl.s3\nFlash0=0,8\n", 0,
       "Platform: invalid FL base address 0x00009999\n"},
      {"mit 1 base not on 64 MB", mit1 + "Flash0=0x21000000,32\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 1 size 200 in family 0", mit1 + "Flash0=0,200\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 1 size 300 in family 4", mit1 + "Flash0=0,300\n", 4, "Platform: invalid flash definition [0]\n"},
      {"mit 1 entry without comma", mit1 + "Flash0=0x0\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 1 size 0", mit1 + "Flash0=0x0,0\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 1 device past 4 GB", mit1 + "Flash0=0xFC000000,128\n", 4, "Platform: invalid flash definition [0]\n"},
      {"mit 1 no flash", mit1, 0, "Platform: no flash defined\n"},
      {"five devices", mit1 + "Flash0=0,8\nFlash1=0x4000000,8\nFlash2=0x8000000,8\nFlash3=0xC000000,8\n"
                               "Flash4=0x10000000,8\n",
       0, "Platform: invalid flash definition [4]\n"},
      {"mit 0 index 8", mit0 + "Flash0=0x100000,8,8\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 0 without index", mit0 + "Flash0=0x100000,8\n", 0, "Platform: invalid flash definition [0]\n"},
      {"mit 0 base not on 1 MB", mit0 + "Flash0=0x180,8,0\n", 0, "Platform: invalid flash definition [0]\n"},
      {"max image size 3", "BootLoader=active\nFlashLoader=fl.s3\nMaxImageSize=3\n", 0,
       "Platform: invalid max. image size: 3\n"},
      {"max image size 65", "BootLoader=active\nFlashLoader=fl.s3\nMaxImageSize=65\n", 0,
       "Platform: invalid max. image size: 65\n"},
      {"flash loader base", "BootLoader=active\nFlashLoader=fl.s3\nFlashLoaderBaseAddr=0x2\n", 0,
       "Platform: invalid FL base address 0x00000002\n"},
      // Windows that share addresses: the reader would write one, lookups find the other.
      {"mit 0 entry inside an earlier one", mit0 + "Flash0=0,4,0\nFlash1=0x100000,1,1\n", 0,
       "Platform: invalid flash definition [1]\n"},
      {"mit 0 entry holding an earlier one", mit0 + "Flash0=0x100000,1,0\nFlash1=0,4,1\n", 0,
       "Platform: invalid flash definition [1]\n"},
      {"mit 0 same base", mit0 + "Flash0=0x100000,1,0\nFlash1=0x200000,1,1\nFlash2=0x100000,2,2\n", 0,
       "Platform: invalid flash definition [2]\n"},
      {"mit 1 large device over the next", mit1 + "Flash0=0,256\nFlash1=0x4000000,8\n", 4,
       "Platform: invalid flash definition [1]\n"},
      // Numbers past 32 bits would wrap into small, valid-looking ones.
      {"flash base past 32 bits", mit1 + "Flash0=0x100000000,16\n", 0,
       "Platform: Flash0=0x100000000,16 does not fit 32 bits\n"},
      {"flash index past 32 bits", mit0 + "Flash0=0x100000,8,4294967296\n", 0,
       "Platform: Flash0=0x100000,8,4294967296 does not fit 32 bits\n"},
      {"max image size past 32 bits", "BootLoader=active\nFlashLoader=fl.s3\nMaxImageSize=4294967312\n", 0,
       "Platform: MaxImageSize=4294967312 does not fit 32 bits\n"},
      {"mit past 32 bits", "FlashLoader=fl.s3\nMIT=4294967297\n", 0, "Platform: MIT=4294967297 does not fit 32 bits\n"},
      {"chip desc past 32 bits", "BootLoader=active\nFlashLoader=fl.s3\nChipDesc=4294967296\n", 0,
       "Platform: ChipDesc=4294967296 does not fit 32 bits\n"},
      {"setup loader ignore past 32 bits", "BootLoader=active\nFlashLoader=fl.s3\nSetupLoaderIgnore=4294967296\n", 0,
       "Platform: SetupLoaderIgnore=4294967296 does not fit 32 bits\n"},
      {"stack base past 32 bits", "BootLoader=active\nFlashLoader=fl.s3\nStackBaseAddr=0x1FFFFFFF0\n", 0,
       "Platform: StackBaseAddr=0x1FFFFFFF0 does not fit 32 bits\n"},
      {"flash loader window past 4 GB", "BootLoader=active\nFlashLoader=fl.s3\nFlashLoaderBaseAddr=0xFFFFFFFC\n", 0,
       "Platform: FlashLoaderBaseAddr=0xFFFFFFFC: loader window runs past 4 GB\n"},
      {"setup loader window past 4 GB", "BootLoader=active\nFlashLoader=fl.s3\nSetupLoader=sl.s3\n"
       "SetupLoaderBaseAddr=0xFFFF0000\n", 0, "Platform: SetupLoaderBaseAddr=0xFFFF0000: loader window runs past 4 GB\n"},
  };
  // Each case gets its own recording sink, so the one-line count covers that case alone.
  for (const FailCase& c : cases) {
    test::RecordingTraceSink trace;
    EXPECT_FALSE(ReadSection(c.body, c.family)) << c.what;
    EXPECT_EQ(trace.lines().size(), 1u) << c.what << "\n" << trace.Joined();
    EXPECT_TRUE(trace.Contains(c.trace)) << c.what << "\n" << trace.Joined();
  }
}

TEST_F(PlatformDefTest, LimitsThatPass) {
  const std::string mit1 = "MIT=1\nSetupLoader=sl.s3\nFlashLoader=fl.s3\nFlashLoaderBaseAddr=0x100\n";
  // A 200 MB device at 0 passes in families 4 and 6.
  EXPECT_TRUE(ReadSection(mit1 + "Flash0=0,200\n", 4));
  EXPECT_TRUE(ReadSection(mit1 + "Flash0=0,200\n", 6));
  // Four 8 MB devices 64 MB apart give four windows, the most that are accepted.
  EXPECT_TRUE(ReadSection(mit1 + "Flash0=0,8\nFlash1=0x4000000,8\nFlash2=0x8000000,8\nFlash3=0xC000000,8\n"));
  EXPECT_EQ(fw().window_count, 4u);
  EXPECT_TRUE(ReadSection("BootLoader=active\nFlashLoader=fl.s3\nMaxImageSize=4\n"));
  EXPECT_TRUE(ReadSection("BootLoader=active\nFlashLoader=fl.s3\nMaxImageSize=0x40\n"));
  // MaxImageSize counts megabytes: 0x40 = 64 gives a window end of 0x3FFFFFF.
  EXPECT_EQ(fw().windows[0].end, (64u << 20) - 1);
  // Windows that touch do not overlap; a loader window may end on the last address.
  EXPECT_TRUE(ReadSection("BootLoader=passive\nFlashLoader=fl.s3\nChipDesc=1\nFlash0=0x100000,1,0\nFlash1=0,1,1\n"));
  // 0xFFFE0000 + 0x20000 - 1 = 0xFFFFFFFF, so this window ends on the last address and still
  // passes, and a StackBaseAddr of 4294967295 is accepted.
  EXPECT_TRUE(ReadSection("BootLoader=active\nFlashLoader=fl.s3\nFlashLoaderBaseAddr=0xFFFE0000\n"
                          "StackBaseAddr=4294967295\n"));
  EXPECT_EQ(settings_->flash_loader_image.windows[0].end, 0xFFFFFFFFu);
}

TEST_F(PlatformDefTest, MissingFileReadsAsUnknownPlatform) {
  // No definition file exists under this directory. That reports the same line as an unknown
  // section.
  settings_->ResetToStartup(dir_.dir() + "nowhere");
  settings_->platform.platform_name = "Tessel_M1";
  EXPECT_FALSE(ReadPlatformDef(settings_->platform_source(), settings_->platform, settings_->images()));
  EXPECT_TRUE(trace_.Contains("Platform: unknown or corrupted platform: \"Tessel_M1\"\n"));
}

TEST(SamplePlatforms, EverySectionOfTheShippedFileReads) {
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(TORVANE_TEST_DATA_DIR);
  const std::pair<const char*, ModelFamily> platforms[] = {
      {"Tessel_Passive", 0}, {"Tessel_Passive_Chips", 0}, {"Tessel_Active", 0}, {"Tessel_M1", 0},
      {"Marl_M1", 1},        {"Tansy_M1", 5},             {"Yarrow_NAND_USB", 4}};
  // Each section is read with its own model family, because the size limits checked depend on it.
  for (const auto& [name, family] : platforms) {
    settings->platform.platform_name = name;
    settings->model_family = family;
    EXPECT_TRUE(ReadPlatformDef(settings->platform_source(), settings->platform, settings->images())) << name;
  }
}

}  // namespace
}  // namespace torvane
