/*
 * Turns handset settings into flash chips. DefaultChip supplies a family's chip when none is
 * requested, and ParseChipRequest reads one chip request from text. BuildChips makes each request
 * into a SimChip, taking sector boundaries either from the chip types file or from the request's
 * own layout text. It then places each chip and checks it against the chips built before it.
 */
#include "sim/handset_config.h"

namespace torvane::sim {

ChipRequest DefaultChip(int family) {
  ChipRequest chip;
  switch (family) {
    // Families 4 and 6 share one NAND default, and family 2 has its own device code. Every other
    // family value falls to the default case, including values outside 0..6.
    case 4: case 6:
      chip.kind = ChipKind::kNand;
      chip.manufacturer = 0x00ec;
      chip.device = 0x000000f1;
      break;
    case 5:
      chip.kind = ChipKind::kIntel;
      chip.manufacturer = 0x0020;
      chip.device = 0x0000880d;
      break;
    case 2:
      // The Fenn family reports the 16-bit code, which the station looks up
      // shifted into the top half.
      chip.kind = ChipKind::kAmd;
      chip.manufacturer = 0x0001;
      chip.device = 0x227e0000;
      break;
    default:
      chip.kind = ChipKind::kAmd;
      chip.manufacturer = 0x0001;
      chip.device = 0x227e;
      break;
  }
  return chip;
}

bool ParseChipRequest(const std::string& text, ChipRequest* out, std::string* error) {
  *out = ChipRequest{};
  // Suffixes are cut off in order: first the layout after the first '/', then the base after the
  // first '@'. For "amd:0x0001:0x227e@0" this leaves "amd:0x0001:0x227e" with base 0, and the
  // colons at 3 and 10 split it into kind, manufacturer and device.
  std::string rest = text;
  if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
    out->layout = rest.substr(slash + 1);
    rest.resize(slash);
  }
  if (const std::size_t at = rest.find('@'); at != std::string::npos) {
    if (!ParseNumber(rest.substr(at + 1), &out->base)) {
      *error = "bad base address in chip '" + text + "'";
      return false;
    }
    out->has_base = true;
    rest.resize(at);
  }
  const std::size_t c1 = rest.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
  std::uint32_t mfr = 0;
  // A missing second colon, a manufacturer above 16 bits or an unparsable number all give the same
  // format error.
  if (c2 == std::string::npos || !ParseNumber(rest.substr(c1 + 1, c2 - c1 - 1), &mfr) ||
      mfr > 0xFFFF || !ParseNumber(rest.substr(c2 + 1), &out->device)) {
    *error = "chip '" + text + "' is not KIND:MFR:DEV[@BASE][/LAYOUT]";
    return false;
  }
  out->manufacturer = static_cast<std::uint16_t>(mfr);
  const std::string kind = rest.substr(0, c1);
  if (kind == "amd") out->kind = ChipKind::kAmd;
  else if (kind == "intel") out->kind = ChipKind::kIntel;
  else if (kind == "nand") out->kind = ChipKind::kNand;
  else {
    *error = "chip kind must be amd, intel or nand in '" + text + "'";
    return false;
  }
  return true;
}

bool BuildChips(const HandsetConfig& config, std::vector<SimChip>* chips, std::string* error) {
  std::vector<ChipRequest> requests = config.chips;
  if (requests.empty()) requests.push_back(DefaultChip(config.family));
  if (requests.size() > 4) {
    *error = "a handset has at most 4 flash chips";
    return false;
  }
  chips->clear();
  // Chips without a base start where the previous chip ended, so a 16 MB chip at 0 puts the next
  // one at 0x1000000. The value is 64 bits so that a chip ending exactly at 4 GB can be checked.
  std::uint64_t next_base = 0;
  for (const ChipRequest& r : requests) {
    SimChip chip;
    chip.manufacturer = r.manufacturer;
    chip.device = r.device;
    chip.kind = r.kind;
    if (r.layout.empty()) {
      if (!LoadChipFromTypes(config.types_dir, config.family, &chip, error)) return false;
      // The kind is compared after loading, against the requested kind that was set before the
      // types file was read.
      if (chip.kind != r.kind) {
        *error = "chip " + ChipTypesKey(config.family, r.manufacturer, r.device) +
                 " has another kind in the types file";
        return false;
      }
    } else if (!ParseChipLayout(r.layout, &chip.boundaries)) {
      *error = "bad layout '" + r.layout + "'";
      return false;
    }
    chip.base = r.has_base ? r.base : static_cast<std::uint32_t>(next_base);
    next_base = static_cast<std::uint64_t>(chip.base) + chip.Size();
    if (next_base > 0x100000000ull) {
      *error = "chip does not fit the 32-bit address space";
      return false;
    }
    for (const SimChip& other : *chips) {
      const std::uint64_t a0 = chip.base, a1 = a0 + chip.Size();
      const std::uint64_t b0 = other.base, b1 = b0 + other.Size();
      // Half-open ranges overlap when each starts before the other ends. Chips that only touch,
      // such as [0, 0x1000000) and [0x1000000, ...), pass.
      if (a0 < b1 && b0 < a1) {
        *error = "flash chips overlap";
        return false;
      }
    }
    chips->push_back(std::move(chip));
  }
  return true;
}

}  // namespace torvane::sim
