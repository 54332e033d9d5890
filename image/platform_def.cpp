/*
 * Reads one platform section of a definition file into a PlatformDef and lays out the windows of
 * the firmware and loader image buffers. ReadPlatformDef runs the key readers in a fixed order,
 * and the boot loader reader sets the memory interface type (MIT) that the later readers branch
 * on. Numbers go through checked parsers so that values above 32 bits are refused. Flash entries
 * are checked for alignment, size, fit in the address space and overlap before they become
 * firmware windows.
 */
#include "image/platform_def.h"

#include <string>

#include "image/family_traits.h"
#include "image/size_text.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// MIT 1 flash bases must be multiples of this; MIT 0 bases must be multiples of the next one.
constexpr std::uint32_t kMit1FlashAlignment = 0x4000000;  // 64 MB
constexpr std::uint32_t kMit0FlashAlignment = 0x100000;   // 1 MB
// Flash sizes are counted in MB. The larger cap applies only to MIT 1 entries of families whose
// traits allow large flash.
constexpr std::uint32_t kMaxFlashMb = 64;
constexpr std::uint32_t kMaxFlashMbLargeFamilies = 256;
constexpr std::uint32_t kMinImageMb = 4;
constexpr std::uint32_t kMaxImageMb = 64;
constexpr std::uint32_t kNoIndex = 999;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FamilyAllowsLargeFlash(ModelFamily family) { return FamilyTraitsOf(family).large_flash; }

// A device must end inside the 32-bit address space.
bool FitsAddressSpace(std::uint32_t base, std::uint32_t size_mb) {
  // Summing in 64 bits keeps the end from wrapping: base 0xFC000000 with 64 MB ends exactly at 4
  // GB and fits, while 128 MB does not.
  return static_cast<std::uint64_t>(base) + (static_cast<std::uint64_t>(size_mb) << 20) <= 0x100000000ull;
}

// Holds references, so the profile file and the section name must outlive the reader.
class SectionReader {
 public:
  SectionReader(const ProfileFile& file, const std::string& section) : file_(file), section_(section) {}
  std::string Get(const char* key, const char* def = "") const { return file_.GetString(section_, key, def); }

  // The key by the number rule (or as a decimal); false after the trace line
  // when it does not fit 32 bits: its low bits would pass for a valid value.
  bool Number(const char* key, const char* def, std::uint32_t& value, bool decimal = false) const {
    const std::string text = Get(key, def);
    if (decimal ? ParseDecimalChecked(text, value) : ParseNumberChecked(text, value)) return true;
    TraceTooLarge(key, text);
    return false;
  }

  static void TraceTooLarge(const std::string& key, const std::string& value) {
    Trace("Platform: %s=%s does not fit 32 bits\n", key.c_str(), value.c_str());
  }

 private:
  const ProfileFile& file_;
  const std::string& section_;
};

// Splits at the first comma; false when there is none.
bool SplitAtComma(std::string_view text, std::string_view& head, std::string_view& rest) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  head = text.substr(0, comma);
  rest = text.substr(comma + 1);
  return true;
}

// Parses "base,size" with the size in MB. Both parts use the unchecked rule, because
// FlashFieldsFit has already refused fields above 32 bits. For example, "0x4000000,32" gives base
// 0x4000000, 0x2000000 bytes and index 0.
bool ReadMit1Flash(const std::string& value, ModelFamily family, PlatformFlashEntry& entry) {
  std::string_view base_text, size_text;
  // An entry without a comma names no size: refused like any invalid entry.
  if (!SplitAtComma(value, base_text, size_text)) return false;
  const std::uint32_t base = ParseNumber(base_text);
  const std::uint32_t size_mb = ParseNumber(size_text);
  const std::uint32_t limit = FamilyAllowsLargeFlash(family) ? kMaxFlashMbLargeFamilies : kMaxFlashMb;
  if (base % kMit1FlashAlignment != 0 || size_mb == 0 || size_mb > limit || !FitsAddressSpace(base, size_mb)) {
    return false;
  }
  // size_mb is at most 256 here, so the shift stays within 32 bits: 256 << 20 is 0x10000000.
  entry = {base, size_mb << 20, 0};
  return true;
}

bool ReadMit0Flash(const std::string& value, PlatformFlashEntry& entry) {
  // Base 1 and kNoIndex are not valid values, so an entry with fewer than three fields fails the
  // check below just as a bad value would.
  std::uint32_t base = 1;
  std::uint32_t size_mb = 0;
  std::uint32_t index = kNoIndex;
  std::string_view base_text, rest, size_text, index_text;
  // Base, size in MB and index: "0x100000,4,2" places 4 MB at 1 MB with index 2.
  if (SplitAtComma(value, base_text, rest) && SplitAtComma(rest, size_text, index_text)) {
    base = ParseNumber(base_text);
    size_mb = ParseNumber(size_text);
    index = ParseNumber(index_text);
  }
  if (base % kMit0FlashAlignment != 0 || size_mb == 0 || size_mb > kMaxFlashMb || index >= 8 ||
      !FitsAddressSpace(base, size_mb)) {
    return false;
  }
  entry = {base, size_mb << 20, index};
  return true;
}

// Every comma-separated field of a flash entry fits 32 bits.
bool FlashFieldsFit(std::string_view value) {
  std::uint32_t unused = 0;
  for (;;) {
    const std::size_t comma = value.find(',');
    // substr(0, npos) takes the last field whole; an empty field parses as 0 and passes.
    if (!ParseNumberChecked(value.substr(0, comma), unused)) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// Two windows that share an address: the image reader fills one, lookups by
// address find the other.
bool OverlapsEarlierEntry(const PlatformDef& def, std::uint32_t count, const PlatformFlashEntry& entry) {
  // The ends cannot wrap, because each entry passed FitsAddressSpace before it was stored or
  // compared.
  const MemRegion window{entry.base, entry.base + entry.size - 1};
  for (std::uint32_t k = 0; k < count; ++k) {
    if (RegionsIntersect(window, {def.flash[k].base, def.flash[k].base + def.flash[k].size - 1})) return true;
  }
  return false;
}

// Reads Flash0..Flash7 up to the first empty one. More entries than the
// firmware buffer has windows are refused at the first one that does not fit.
bool ReadFlashList(const SectionReader& section, bool mit1, ModelFamily family, PlatformDef& def) {
  def.flash_count = 0;
  for (std::uint32_t i = 0; i < kMaxPlatformFlashEntries; ++i) {
    const std::string key = "Flash" + std::to_string(i);
    const std::string value = section.Get(key.c_str());
    // The list ends at the first empty key: with Flash0 and Flash2 set but Flash1 empty, only
    // Flash0 is read.
    if (value.empty()) break;
    if (!FlashFieldsFit(value)) {
      SectionReader::TraceTooLarge(key, value);
      return false;
    }
    PlatformFlashEntry entry;
    const bool valid = i < kMaxImageWindows && (mit1 ? ReadMit1Flash(value, family, entry) : ReadMit0Flash(value, entry));
    // i is also the number of entries already stored, so each entry is compared with all earlier
    // ones.
    if (!valid || OverlapsEarlierEntry(def, i, entry)) {
      Trace("Platform: invalid flash definition [%u]\n", static_cast<unsigned>(i));
      return false;
    }
    def.flash[i] = entry;
    def.flash_count = i + 1;
  }
  // An empty Flash0 would leave the firmware buffer with no window.
  if (def.flash_count == 0) {
    Trace("Platform: no flash defined\n");
    return false;
  }
  return true;
}

// A loader window must end inside the 32-bit address space: a wrapped end
// gives a window size that no allocation matches.
bool LoaderWindowFits(const char* key, const std::string& text, std::uint32_t base) {
  if (static_cast<std::uint64_t>(base) + kLoaderWindowSize <= 0x100000000ull) return true;
  Trace("Platform: %s=%s: loader window runs past 4 GB\n", key, text.c_str());
  return false;
}

void SetLoaderWindow(ImageBuffer& buffer, std::uint32_t base) {
  buffer.window_count = 1;
  buffer.windows[0].start = base;
  buffer.windows[0].end = base + kLoaderWindowSize - 1;
  buffer.windows[0].data.reset();
}

void TraceSummary(const PlatformDef& def, const ImageBuffer& fw) {
  Trace("Boot loader protocol type: %s\n", def.boot_loader_active ? "active" : "passive");
  Trace("Memory interface type: %u\n", static_cast<unsigned>(def.memory_interface_type));
  if (!def.setup_loader_path.empty()) {
    Trace("Setup loader: %s\n", def.setup_loader_path.c_str());
    Trace("Setup loader base addr: 0x%08lx\n", static_cast<ulong>(def.setup_loader_base));
  } else {
    Trace("Setup loader: -\n");
  }
  Trace("Flash loader: %s\n", def.flash_loader_path.c_str());
  Trace("Flash loader base addr: 0x%08lx\n", static_cast<ulong>(def.flash_loader_base));
  Trace("Stack base addr: 0x%08lx\n", static_cast<ulong>(def.stack_base));
  Trace("Stack buffers: %u\n", static_cast<unsigned>(fw.window_count));
  for (std::uint32_t w = 0; w < fw.window_count; ++w) {
    const ImageWindow& win = fw.windows[w];
    Trace("%u: 0x%08lx - 0x%08lx [%s]\n", static_cast<unsigned>(w), static_cast<ulong>(win.start),
          static_cast<ulong>(win.end), SizeText(win.size()).c_str());
  }
}

}  // namespace

// Digits are read from the start and the first non-digit ends the number, so " 12" and "-5" give 0
// and "12abc" gives 12.
bool ParseDecimalChecked(std::string_view text, std::uint32_t& value) {
  std::uint64_t wide = 0;
  bool fits = true;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // 40 bits show the overflow and never overflow themselves however long
    // the text; the low 32 bits are what the unchecked rule gives.
    wide = (wide * 10 + static_cast<std::uint64_t>(c - '0')) & 0xFFFFFFFFFFull;
    // Once a prefix exceeds 32 bits the result stays false: "4294967296" ends with wide at
    // 0x100000000 and value 0.
    fits = fits && wide <= 0xFFFFFFFFull;
  }
  value = static_cast<std::uint32_t>(wide);
  return fits;
}

bool ParseNumberChecked(std::string_view text, std::uint32_t& value) {
  // The earlier of "0x" and "0X" is used, and any digits before it are ignored: "12 0x10" reads as
  // 0x10.
  std::size_t hex = text.find("0x");
  const std::size_t upper = text.find("0X");
  if (upper != std::string_view::npos && (hex == std::string_view::npos || upper < hex)) hex = upper;
  if (hex == std::string_view::npos) return ParseDecimalChecked(text, value);
  value = 0;
  bool fits = true;
  for (std::size_t i = hex + 2; i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) break;
    // The test comes before the shift because a set top nibble would be shifted out. "0x123456789"
    // fails at its ninth digit and keeps 0x23456789, while leading zeros never fail.
    fits = fits && (value >> 28) == 0;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return fits;
}

std::uint32_t ParseDecimal(std::string_view text) {
  std::uint32_t value = 0;
  ParseDecimalChecked(text, value);
  return value;
}

std::uint32_t ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  ParseNumberChecked(text, value);
  return value;
}

namespace {

// MIT and the boot loader type.
bool ReadBootLoaderType(const SectionReader& section, PlatformDef& def) {
  std::uint32_t mit = 0;
  // MIT is read as a plain decimal, so "0x1" gives 0.
  if (!section.Number("MIT", "0", mit, true)) return false;
  if (mit >= 2) {
    Trace("Platform: invalid MIT: %u\n", static_cast<unsigned>(mit));
    return false;
  }
  def.memory_interface_type = mit;
  // MIT 1 implies a passive boot loader with a setup loader; the BootLoader key is not read.
  if (mit == 1) {
    def.boot_loader_active = false;
    def.use_setup_loader = true;
    return true;
  }
  const std::string type = section.Get("BootLoader");
  if (EqualsNoCase(type, "active")) {
    def.boot_loader_active = true;
  } else if (EqualsNoCase(type, "passive")) {
    def.boot_loader_active = false;
  } else {
    Trace("Platform: invalid boot loader type: %s\n", type.c_str());
    return false;
  }
  return true;
}

bool ReadSetupLoader(const SectionReader& section, const PlatformSource& source, PlatformDef& def) {
  const bool mit1 = def.memory_interface_type == 1;
  std::uint32_t setup_ignore = 0;
  if (!section.Number("SetupLoaderIgnore", "0", setup_ignore)) return false;
  // Any nonzero value skips the setup loader. Neither SetupLoader nor SetupLoaderBaseAddr is read,
  // and def.setup_loader_base keeps the value it had.
  if (setup_ignore > 0) {
    def.setup_loader_ignored = true;
    def.use_setup_loader = false;
    def.setup_loader_path.clear();
    return true;
  }
  const std::string setup = section.Get("SetupLoader");
  if (!setup.empty()) {
    def.setup_loader_path = source.program_dir + setup;
  } else if (mit1) {
    Trace("Platform: missing setup loader\n");
    return false;
  } else {
    def.setup_loader_path.clear();
  }
  if (!section.Number("SetupLoaderBaseAddr", "0", def.setup_loader_base)) return false;
  if (def.setup_loader_base % 4 != 0) {
    Trace("Platform: invalid SL base address 0x%08lx\n", static_cast<ulong>(def.setup_loader_base));
    return false;
  }
  return LoaderWindowFits("SetupLoaderBaseAddr", section.Get("SetupLoaderBaseAddr", "0"), def.setup_loader_base);
}

// The firmware windows: one per flash entry, or one of MaxImageSize MB.
bool ReadFirmwareWindows(const SectionReader& section, const PlatformSource& source, PlatformDef& def,
                         ImageBuffer& fw) {
  const bool mit1 = def.memory_interface_type == 1;
  std::uint32_t chip_desc = 0;
  // ChipDesc is read as a decimal and only under MIT 0; MIT 1 always uses the flash list.
  if (!mit1 && !section.Number("ChipDesc", "0", chip_desc, true)) return false;
  def.chip_description = mit1 || chip_desc != 0;

  if (mit1 || def.chip_description) {
    if (!ReadFlashList(section, mit1, source.family, def)) return false;
    for (std::uint32_t i = 0; i < def.flash_count; ++i) {
      fw.windows[i].start = def.flash[i].base;
      fw.windows[i].end = def.flash[i].base + def.flash[i].size - 1;
    }
    fw.window_count = def.flash_count;
  } else {
    std::uint32_t mb = 0;
    if (!section.Number("MaxImageSize", "16", mb)) return false;
    if (mb < kMinImageMb || mb > kMaxImageMb) {
      Trace("Platform: invalid max. image size: %lu\n", static_cast<ulong>(mb));
      return false;
    }
    def.flash_count = 0;
    fw.windows[0].start = 0;
    // One window starting at address 0: 16 MB gives 0x0 to 0xFFFFFF.
    fw.windows[0].end = (mb << 20) - 1;
    fw.window_count = 1;
  }
  // The data of every window is dropped, unused windows included, and no regions are kept from an
  // earlier file.
  for (ImageWindow& win : fw.windows) win.data.reset();
  fw.region_count = 0;
  return true;
}

bool ReadFlashLoader(const SectionReader& section, const PlatformSource& source, PlatformDef& def) {
  const std::string flash_loader = section.Get("FlashLoader");
  if (flash_loader.empty()) {
    Trace("Platform: no flash loader defined\n");
    return false;
  }
  def.flash_loader_path = source.program_dir + flash_loader;

  // Under MIT 1 a missing key falls back to 0x9999. That value is not a multiple of 4 and is
  // refused below, so an MIT 1 section must give the address.
  const char* fl_base_default = def.memory_interface_type == 1 ? "0x9999" : "0";
  if (!section.Number("FlashLoaderBaseAddr", fl_base_default, def.flash_loader_base)) return false;
  if (def.flash_loader_base % 4 != 0) {
    Trace("Platform: invalid FL base address 0x%08lx\n", static_cast<ulong>(def.flash_loader_base));
    return false;
  }
  if (!LoaderWindowFits("FlashLoaderBaseAddr", section.Get("FlashLoaderBaseAddr", fl_base_default),
                        def.flash_loader_base)) {
    return false;
  }
  return section.Number("StackBaseAddr", "0", def.stack_base);
}

}  // namespace

bool ReadPlatformDef(const PlatformSource& source, PlatformDef& def, const PlatformImages& images) {
  const ProfileFile file = ProfileFile::Load(source.definition_file_path);
  const SectionReader section(file, def.platform_name);

  // Flags are reset because def may carry values from an earlier read; use_setup_loader is set to
  // true only on the MIT 1 path.
  def.setup_loader_ignored = false;
  def.use_setup_loader = false;
  def.flash_loader_base = 0;

  // An empty FlashLoader is taken to mean the section is unknown. It is checked before any other
  // key, so such a platform gets this trace rather than a trace about a single key.
  if (section.Get("FlashLoader").empty()) {
    Trace("Platform: unknown or corrupted platform: \"%s\"\n", def.platform_name.c_str());
    return false;
  }
  // The order matters: ReadBootLoaderType sets memory_interface_type, which the three readers
  // after it branch on. On failure the firmware windows may already be changed, but the loader
  // buffers are left as they were.
  if (!ReadBootLoaderType(section, def) || !ReadSetupLoader(section, source, def) ||
      !ReadFirmwareWindows(section, source, def, images.firmware) || !ReadFlashLoader(section, source, def)) {
    return false;
  }

  SetLoaderWindow(images.setup_loader, def.setup_loader_base);
  SetLoaderWindow(images.flash_loader, def.flash_loader_base);
  images.setup_loader.region_count = 0;
  images.flash_loader.region_count = 0;

  TraceSummary(def, images.firmware);
  return true;
}

}  // namespace torvane
