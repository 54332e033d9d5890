// The handset model table reader on a damaged "handsetModels.def", and the
// selection for names made of what the file names: its fragments with and
// without a refinement's text, a long-ping name, "USB" and a name no row has.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "job/model_table.h"
#include "loader/download_settings.h"

namespace torvane::fuzz {
namespace {

void CheckRegions(const std::vector<ModelRegion>& regions) {
  Require(!regions.empty() && regions.size() <= kMaxRowRegions, "1 to 4 regions");
  for (const ModelRegion& r : regions) {
    Require(r.mode_end ? r.start <= kFactoryModeEnd : r.start <= r.end, "region not upside down");
  }
}

// What a load that succeeded promises today.
void CheckTable(const HandsetModelTable& table) {
  Require(!table.rows().empty() && table.rows().size() <= kMaxModelRows, "1 to 64 rows");
  for (const ModelRow& row : table.rows()) {
    Require(row.fragments.size() <= kMaxRowFragments, "at most 10 fragments");
    for (const std::string& f : row.fragments) Require(!f.empty() && f.size() <= kMaxModelNameLength, "fragment");
    Require(row.family <= kMaxModelFamily, "family 0-6");
    CheckRegions(row.reserved);
    Require(row.refinements.size() <= kMaxRowRefinements, "at most 4 refinements");
    for (const ModelRefinement& r : row.refinements) CheckRegions(r.reserved);
  }
  CheckRegions(table.fallback().reserved);
  Require(table.long_ping_names().size() <= kMaxLongPingNames, "at most 10 long-ping names");
}

struct Probe {
  std::string name;
  bool known;  // holds a name the table knows, so must be known
};

std::vector<Probe> Probes(const HandsetModelTable& table) {
  std::vector<Probe> probes{{"NoSuchModel", false}, {"USB", false}};
  for (const std::string& known : table.KnownNames()) probes.push_back({known + "_USB", true});
  for (const ModelRow& row : table.rows()) {
    for (const ModelRefinement& r : row.refinements) {
      if (!row.fragments.empty()) probes.push_back({row.fragments.front() + r.suffix, true});
    }
  }
  return probes;
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  static fuzz::ScratchDir scratch;
  static auto settings = std::make_unique<DownloadSettings>();
  scratch.Write(kModelTableFileName, data, size);
  std::string error;
  const std::optional<HandsetModelTable> table = HandsetModelTable::Load(scratch.dir(), &error);
  if (!table) {
    fuzz::Require(!error.empty(), "a refusal says why");
    return 0;
  }
  fuzz::CheckTable(*table);
  for (const fuzz::Probe& probe : fuzz::Probes(*table)) {
    fuzz::Require(!probe.known || table->IsKnown(probe.name), "a name holding a known name is known");
    for (bool service_mode : {false, true}) {
      table->Select(*settings, probe.name, service_mode);
      fuzz::Require(settings->reserved.count >= 1 && settings->reserved.count <= kMaxRowRegions, "regions selected");
      fuzz::Require(settings->model_family <= kMaxModelFamily, "family selected");
      fuzz::Require(settings->usb_model == (probe.name.find("USB") != std::string::npos), "USB follows the name");
    }
  }
  return 0;
}
