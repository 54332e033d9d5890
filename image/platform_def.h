#pragma once
// One hardware platform: a section of "platformTessel.def" naming how to talk
// to the boot ROM, the loaders and where the flash devices sit.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/image_buffer.h"
#include "image/model_family.h"

namespace torvane {

constexpr const char* kPlatformDefFileName = "platformTessel.def";
constexpr std::uint32_t kMaxPlatformFlashEntries = 8;

struct PlatformFlashEntry {
  std::uint32_t base = 0;
  std::uint32_t size = 0;   // bytes
  std::uint32_t index = 0;  // 0..7; 0 for MIT 1 entries
};

struct PlatformDef {
  std::string platform_name;
  bool boot_loader_active = false;
  bool use_setup_loader = false;
  bool setup_loader_ignored = false;
  bool chip_description = false;
  std::string setup_loader_path;  // empty: no setup loader
  std::string flash_loader_path;
  std::uint32_t setup_loader_base = 0;
  std::uint32_t flash_loader_base = 0;
  std::uint32_t stack_base = 0;
  std::uint32_t memory_interface_type = 0;
  std::uint32_t flash_count = 0;
  std::array<PlatformFlashEntry, kMaxPlatformFlashEntries> flash{};
};

// Number rule of the definition files: after the first "0x"/"0X" anywhere in
// the text the digits are hexadecimal, otherwise the whole text is decimal.
// Reading stops at the first character that does not fit; no digits give 0.
// Digits beyond 32 bits are not detected here (the value keeps its low 32 bits).
std::uint32_t ParseNumber(std::string_view text);
// The decimal half of the rule alone, for the keys read as plain decimals.
std::uint32_t ParseDecimal(std::string_view text);
// The same rules, false when the digits read name a number above 0xFFFFFFFF
// (`value` is then unspecified). The definition file reader refuses such
// numbers rather than take their low 32 bits.
bool ParseNumberChecked(std::string_view text, std::uint32_t& value);
bool ParseDecimalChecked(std::string_view text, std::uint32_t& value);

// Where a platform section is read from and for which handset family.
struct PlatformSource {
  std::string definition_file_path;
  std::string program_dir;  // ends with the separator; prefixes the loader paths
  ModelFamily family = 0;
};

// Reads the section named def.platform_name of the definition file into the
// platform fields and sets the windows of the firmware buffer (one per flash
// entry, or one of MaxImageSize MB) and of the two loader buffers
// (kLoaderWindowSize at each loader's base). Every failure writes one
// "Platform: ..." trace line and returns false: callers report ERR_BAD_PLATFORM.
// Besides the checks of each key, the reader refuses numbers that do not fit
// 32 bits, flash entries whose windows overlap and loader windows that run
// past 4 GB.
bool ReadPlatformDef(const PlatformSource& source, PlatformDef& def, const PlatformImages& images);

}  // namespace torvane
