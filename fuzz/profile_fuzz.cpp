// The profile (INI) reader on damaged definition text: parsing, the section
// list and key look-ups with the lengths the station uses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace torvane::fuzz {
namespace {

// Keys the station reads, plus one no file has.
constexpr const char* kKeys[] = {"FlashLoader", "MIT", "Flash0", "Flash7", "0x0001_0x227e", "COM5", "NoSuchKey"};
constexpr std::size_t kMaxLengths[] = {0, 1, ProfileFile::kDefaultValueLength, 1023};

void LookUp(const ProfileFile& file, const std::string& section) {
  for (const char* key : kKeys) {
    for (std::size_t max_length : kMaxLengths) {
      const std::string value = file.GetString(section, key, "default", max_length);
      Require(value.size() <= max_length, "value cut to its maximum length");
    }
  }
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ProfileFile file = ProfileFile::Parse(text);
  const std::vector<std::string> names = file.SectionNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) fuzz::Require(!EqualsNoCase(names[i], names[j]), "each section named once");
    fuzz::LookUp(file, names[i]);
  }
  fuzz::LookUp(file, "NoSuchSection");
  return 0;
}
