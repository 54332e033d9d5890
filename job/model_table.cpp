#include "job/model_table.h"

#include <algorithm>
#include <cctype>

namespace torvane {

namespace {

// Only the rows known by name are carried here: the family rows, and Vetch,
// whose boot ROM answers late (its family and regions are the fallback's).
// The maker's other product codes are product data that a station adds as rows.
std::vector<ModelRow> BuildTable() {
  return {
      {{"Marl"}, 1, {{0x20000000, 0x2000FFFF}, {0x21FD0000, 0x21FDFFFF}}},
      {{"Fenn"}, 2, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}, {0x1FF0000, 0xFFFFFFFF}}},
      {{"Sorrel"}, 3, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}}},
      {{"Yarrow"}, 4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}, {0x28F00000, 0x30000000}}},
      {{"Tansy"}, 5, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}, {0xEA0000, 0xFAFFFF}, {0xFB0000, 0xFEFFFF}}},
      {{"Vetch"}, 0, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}}, true},
      {{}, 0, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}}},
  };
}

}  // namespace

const std::vector<ModelRow>& ModelTable() {
  static const std::vector<ModelRow> table = BuildTable();
  return table;
}

namespace {

bool Matches(const ModelRow& row, const std::string& name) {
  return std::any_of(row.fragments.begin(), row.fragments.end(),
                     [&](const std::string& fragment) { return name.find(fragment) != std::string::npos; });
}

}  // namespace

const ModelRow& FindModelRow(const std::string& name) {
  const std::vector<ModelRow>& table = ModelTable();
  const auto row = std::find_if(table.begin(), table.end(), [&](const ModelRow& r) { return Matches(r, name); });
  return row != table.end() ? *row : table.back();
}

std::vector<std::string> KnownModelNames() {
  std::vector<std::string> names;
  for (const ModelRow& row : ModelTable()) names.insert(names.end(), row.fragments.begin(), row.fragments.end());
  return names;
}

bool IsKnownModel(const std::string& name) {
  const std::vector<ModelRow>& table = ModelTable();
  return std::any_of(table.begin(), table.end(), [&](const ModelRow& r) { return Matches(r, name); });
}

std::vector<std::string> ModelNamesIgnoringCase(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string wanted = lower(name);
  std::vector<std::string> names;
  for (const std::string& known : KnownModelNames()) {
    if (wanted.find(lower(known)) != std::string::npos) names.push_back(known);
  }
  return names;
}

void SelectModel(DownloadSettings& settings, const std::string& name, bool service_mode) {
  const ModelRow& row = FindModelRow(name);
  std::vector<MemRegion> reserved = row.reserved;
  for (MemRegion& r : reserved) {
    if (r.end == kFactoryEnd) r.end = service_mode ? kServiceModeEnd : kFactoryModeEnd;
  }
  settings.reserved.Set(reserved);
  settings.model_family = row.family;
  settings.model_name = name;
  settings.usb_model = name.find("USB") != std::string::npos;
  const std::vector<ModelRow>& table = ModelTable();
  settings.long_boot_ping = std::any_of(table.begin(), table.end(),
                                        [&](const ModelRow& r) { return r.long_boot_ping && Matches(r, name); });
}

}  // namespace torvane
