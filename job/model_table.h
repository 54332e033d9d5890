#pragma once
// The handset model table: a platform name carries model codes; the first
// row with a fragment found in the name decides the reserved regions and the
// model family, and "USB" in the name marks a USB handset.

#include <cstdint>
#include <string>
#include <vector>

#include "image/mem_region.h"
#include "loader/download_settings.h"

namespace torvane {

struct ModelRow {
  std::vector<std::string> fragments;  // case-sensitive substrings of the name
  ModelFamily family = 0;
  // Reserved regions; an end of kFactoryEnd is 0x9FFF in factory mode and
  // 0xDFFF in service mode.
  std::vector<MemRegion> reserved;
  // The boot ROM of these models answers its pings late. The mark goes with
  // the fragments: a name holding one gets the longer ping phase whichever
  // row it selects.
  bool long_boot_ping = false;
};

constexpr std::uint32_t kFactoryEnd = 0xFFFFFFFEu;
constexpr std::uint32_t kFactoryModeEnd = 0x9FFF;
constexpr std::uint32_t kServiceModeEnd = 0xDFFF;

// The rows in their fixed order, then the fallback (no fragments).
const std::vector<ModelRow>& ModelTable();

// The row that `name` selects: the first with a matching fragment, or the
// fallback.
const ModelRow& FindModelRow(const std::string& name);

// The fragments of every row, in table order: the names a model given by
// the operator may contain.
std::vector<std::string> KnownModelNames();

// True when `name` holds a fragment of some row. Matching is case-sensitive
// like the table's, so "marl" is not a known model.
bool IsKnownModel(const std::string& name);

// For an unknown `name`: the known names it matches when case is ignored
// (the likely meaning of a mistyped case), else empty.
std::vector<std::string> ModelNamesIgnoringCase(const std::string& name);

// Sets the reserved regions, the model family, the USB flag and the long
// boot ping of `settings` for the platform or model `name`.
void SelectModel(DownloadSettings& settings, const std::string& name, bool service_mode);

}  // namespace torvane
