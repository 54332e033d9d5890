// The platform definition reader on a damaged "platformTessel.def": every
// section of the file is read as a platform, once for a family with the
// small flash limit and once for one with the large limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/image_buffer.h"
#include "image/model_family.h"
#include "image/platform_def.h"
#include "platform/profile.h"

namespace torvane::fuzz {
namespace {

// Sections read per input; a damaged file can name thousands.
constexpr std::size_t kMaxSections = 8;
constexpr ModelFamily kFamilies[] = {0, 4};

struct Fixture {
  DiscardingTraceSink trace;
  ScratchDir scratch;
  ImageBuffer setup_loader;
  ImageBuffer flash_loader;
  ImageBuffer firmware;
};

// What a read that succeeded promises today.
void CheckPlatform(const PlatformDef& def, const ImageBuffer& firmware) {
  Require(!def.flash_loader_path.empty(), "a flash loader is named");
  Require(def.memory_interface_type < 2, "memory interface type 0 or 1");
  Require(def.flash_count <= kMaxImageWindows, "flash entries fit the firmware windows");
  Require(firmware.window_count >= 1 && firmware.window_count <= kMaxImageWindows, "firmware window count");
  for (std::uint32_t w = 0; w < firmware.window_count; ++w) {
    const ImageWindow& win = firmware.windows[w];
    Require(win.start <= win.end, "firmware window not wrapped");
    Require(!win.data, "firmware window memory released");
  }
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::Fixture fixture;
  const std::string path = fixture.scratch.Write(kPlatformDefFileName, data, size);
  std::vector<std::string> sections =
      ProfileFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size)).SectionNames();
  if (sections.size() > fuzz::kMaxSections) sections.resize(fuzz::kMaxSections);
  // A name no section has is the operator's most common mistake.
  sections.push_back("NoSuchPlatform");
  const PlatformImages images{fixture.setup_loader, fixture.flash_loader, fixture.firmware};
  for (const std::string& name : sections) {
    for (ModelFamily family : fuzz::kFamilies) {
      PlatformDef def;
      def.platform_name = name;
      const PlatformSource source{path, fixture.scratch.dir(), family};
      if (ReadPlatformDef(source, def, images)) fuzz::CheckPlatform(def, fixture.firmware);
    }
  }
  return 0;
}
