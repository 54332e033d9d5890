#include "job/model_table.h"

namespace torvane {

namespace {

// Only the rows known by their family names are carried here; the maker's
// other product codes are product data that a station adds as rows.
std::vector<ModelRow> BuildTable() {
  return {
      {{"Marl"}, 1, {{0x20000000, 0x2000FFFF}, {0x21FD0000, 0x21FDFFFF}}},
      {{"Fenn"}, 2, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}, {0x1FF0000, 0xFFFFFFFF}}},
      {{"Sorrel"}, 3, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}}},
      {{"Yarrow"}, 4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}, {0x28F00000, 0x30000000}}},
      {{"Tansy"}, 5, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}, {0xEA0000, 0xFAFFFF}, {0xFB0000, 0xFEFFFF}}},
      {{}, 0, {{0x2000, 0x3FFF}, {0x8000, kFactoryEnd}}},
  };
}

}  // namespace

const std::vector<ModelRow>& ModelTable() {
  static const std::vector<ModelRow> table = BuildTable();
  return table;
}

const ModelRow& FindModelRow(const std::string& name) {
  const std::vector<ModelRow>& table = ModelTable();
  for (const ModelRow& row : table) {
    for (const std::string& fragment : row.fragments) {
      if (name.find(fragment) != std::string::npos) return row;
    }
  }
  return table.back();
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
}

}  // namespace torvane
