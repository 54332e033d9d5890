#pragma once
// A flash chip looked up by its identification codes in the chip types file
// that the handset family uses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/flash_device.h"
#include "image/model_family.h"

namespace torvane {

// The chip types file of a family: "flash.types" and its family variants.
const char* FlashTypesFileName(ModelFamily family);

class FlashChipType {
 public:
  enum Kind : std::uint32_t { kAmd = 0, kIntel = 1, kNand = 2 };
  enum WriteMethod : std::uint32_t { kStandard = 0, kUnlockBypass = 1, kPageBuffer = 2 };

  // Look the chip up in the types file of `family` in `program_dir` (ending
  // with the separator). The 16-bit form keys the plain family's file, the
  // 32-bit form the other families'. Nothing is logged; `valid` tells.
  FlashChipType(const std::string& program_dir, ModelFamily family, std::uint16_t manufacturer,
                std::uint16_t device);
  FlashChipType(const std::string& program_dir, ModelFamily family, std::uint16_t manufacturer,
                std::uint32_t device);

  std::uint32_t valid = 0;
  std::uint16_t manufacturer_code = 0;
  std::uint16_t device_code = 0;
  std::uint32_t long_device_code = 0;
  std::uint32_t boundary_count = 0;  // sectors + 1
  std::array<std::uint32_t, kMaxSectorBoundaries> boundaries{};
  std::uint32_t kind = kAmd;
  std::uint32_t write_method = kStandard;
  std::uint16_t page_buffer_size = 0;
  std::string types_file_path;
  std::string description;
  std::string key;  // the lookup key, for log lines

 private:
  bool Lookup(const std::string& program_dir, ModelFamily family, bool long_code);
};

// Parses a sector layout ("64*4,32": sizes in KB, "*count" repeats) into
// boundary offsets starting at 0. False for any character other than digits,
// "*" and ",", an empty entry or size, a zero count, more than
// kMaxSectorBoundaries - 1 sectors, or a total of 4 GB or more.
bool ParseSectorLayout(std::string_view layout, std::array<std::uint32_t, kMaxSectorBoundaries>& boundaries,
                       std::uint32_t& boundary_count);

}  // namespace torvane
