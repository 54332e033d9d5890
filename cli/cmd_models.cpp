// torvane-cli models: the handset model table of the program directory (or
// the installed one that stands in for it), row by row, and the names
// --model takes with what each selects.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "image/result_code.h"
#include "job/model_table.h"
#include "platform/program_dir.h"
#include "platform/text.h"

namespace torvane::cli {

namespace {

// Each region becomes an object with start and end; an empty list gives [].
nlohmann::json RegionsJson(const std::vector<MemRegion>& regions) {
  nlohmann::json list = nlohmann::json::array();
  for (const MemRegion& r : regions) list.push_back({{"start", r.start}, {"end", r.end}});
  return list;
}

// The row's reserved regions and each refinement's are resolved for the chosen mode. Each
// refinement's suffix is keyed as the text that follows the first fragment.
nlohmann::json RowJson(const ModelRow& row, bool service_mode) {
  nlohmann::json refine = nlohmann::json::array();
  for (const ModelRefinement& r : row.refinements) {
    refine.push_back({{"after_first_fragment", r.suffix},
                      {"reserved", RegionsJson(ResolveRegions(r.reserved, service_mode))}});
  }
  return {{"fragments", row.fragments},
          {"family", row.family},
          {"reserved", RegionsJson(ResolveRegions(row.reserved, service_mode))},
          {"refine", refine}};
}

// For example, {0x0,0xFF} and {0x1000,0x1FFF} give "0x0-0xFF, 0x1000-0x1FFF"; no regions give an
// empty string.
std::string RegionsText(const std::vector<MemRegion>& regions) {
  std::string text;
  for (const MemRegion& r : regions) text += (text.empty() ? "" : ", ") + Format("0x%X-0x%X", r.start, r.end);
  return text;
}

// The row line has label, family, padded reserved regions and fragments. Each refinement follows
// on its own line under blank label and family columns.
void PrintRow(const std::string& label, const ModelRow& row, const std::string& fragments, int width,
              bool service_mode) {
  std::printf("%-8s %-6u %-*s %s\n", label.c_str(), static_cast<unsigned>(row.family), width,
              RegionsText(ResolveRegions(row.reserved, service_mode)).c_str(), fragments.c_str());
  for (const ModelRefinement& r : row.refinements) {
    std::printf("%-8s %-6s   first fragment + \"%s\": %s\n", "", "", r.suffix.c_str(),
                RegionsText(ResolveRegions(r.reserved, service_mode)).c_str());
  }
}

void PrintTable(const HandsetModelTable& table, const std::string& path, bool service_mode) {
  // The column width starts from the fallback row's text because the fallback is printed too. It
  // then grows to the longest row text so the fragments column lines up.
  std::size_t width = RegionsText(ResolveRegions(table.fallback().reserved, service_mode)).size();
  for (const ModelRow& row : table.rows()) {
    width = std::max(width, RegionsText(ResolveRegions(row.reserved, service_mode)).size());
  }
  const int w = static_cast<int>(width);
  std::printf("%s, reserved regions in %s mode:\n", path.c_str(), service_mode ? "service" : "factory");
  std::printf("%-8s %-6s %-*s %s\n", "row", "family", w, "reserved regions", "fragments");
  for (std::size_t i = 0; i < table.rows().size(); ++i) {
    const ModelRow& row = table.rows()[i];
    // Rows are numbered from 1 in table order.
    PrintRow(std::to_string(i + 1), row, row.fragments.empty() ? "(none filled in)" : JoinNames(row.fragments), w,
             service_mode);
  }
  PrintRow("fallback", table.fallback(), "(any name no row matches)", w, service_mode);
  if (!table.long_ping_names().empty()) {
    std::printf("Long boot ping (60 s instead of 30 s) for names containing %s.\n",
                JoinNames(table.long_ping_names()).c_str());
  }
  std::printf("Names are case-sensitive; --model NAME takes any name that contains a fragment or a long boot ping "
              "name.\n");
}

int RunModels(const CommonOptions& common, bool service_mode) {
  const std::string program_dir = ResolveProgramDir(common.program_dir);
  std::string error;
  // The table comes from the program directory or, failing that, from an installed data directory.
  // If neither loads, `error` holds the reason and the exit code is ERR_FILEIO.
  const std::optional<HandsetModelTable> table = HandsetModelTable::Load(program_dir, InstalledDataDirs(), &error);
  if (!table) {
    std::fprintf(stderr, "torvane-cli: %s\n", error.c_str());
    return static_cast<int>(ERR_FILEIO);
  }
  const std::string& path = table->path();
  if (!common.json) {
    // A loaded path other than the program directory's own table file means the installed table is
    // being used, and text mode says so.
    if (path != program_dir + kModelTableFileName) {
      std::printf("%s has no %s; the installed table stands in.\n", program_dir.c_str(), kModelTableFileName);
    }
    PrintTable(*table, path, service_mode);
    return 0;
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const ModelRow& row : table->rows()) rows.push_back(RowJson(row, service_mode));
  // What each name that --model takes selects, as a job given that name gets it.
  nlohmann::json models = nlohmann::json::array();
  // Each name goes through the same Select a job would use, on fresh settings, so the JSON shows
  // exactly the family, reserved regions and long-ping flag that name yields. Because the settings
  // are fresh each time, no name inherits values from the one before.
  for (const std::string& name : table->KnownNames()) {
    auto settings = std::make_unique<DownloadSettings>();
    table->Select(*settings, name, service_mode);
    models.push_back({{"name", name},
                      {"family", settings->model_family},
                      {"reserved", RegionsJson({settings->reserved.view().begin(), settings->reserved.view().end()})},
                      {"long_boot_ping", settings->long_boot_ping}});
  }
  std::printf("%s\n", nlohmann::json{{"mode", service_mode ? "service" : "factory"},
                                     {"file", path},
                                     {"rows", rows},
                                     {"fallback", RowJson(table->fallback(), service_mode)},
                                     {"long_boot_ping_names", table->long_ping_names()},
                                     {"models", models}}
                          .dump()
                          .c_str());
  return 0;
}

}  // namespace

CommandRun AddModelsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub =
      app.add_subcommand("models", "list the handset model table of the program directory (the names --model takes)");
  AddCommonOptions(*sub, common);
  auto service_mode = std::make_shared<bool>(false);
  sub->add_flag("--service-mode", *service_mode, "show the service-mode reserved regions");
  return [&common, service_mode] { return RunModels(common, *service_mode); };
}

}  // namespace torvane::cli
