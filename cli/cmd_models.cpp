// torvane-cli models: the model names the model table knows, with what each
// selects.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "job/model_table.h"

namespace torvane::cli {

namespace {

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

int RunModels(const CommonOptions& common, bool service_mode) {
  nlohmann::json rows = nlohmann::json::array();
  const std::vector<ModelRow>& table = ModelTable();
  for (const ModelRow& row : table) {
    if (row.fragments.empty()) continue;  // the fallback: for platform names only
    auto settings = std::make_unique<DownloadSettings>();
    SelectModel(*settings, row.fragments.front(), service_mode);
    nlohmann::json reserved = nlohmann::json::array();
    for (const MemRegion& r : settings->reserved.view()) reserved.push_back({{"start", r.start}, {"end", r.end}});
    for (const std::string& name : row.fragments) {
      rows.push_back({{"name", name}, {"family", row.family}, {"reserved", reserved},
                      {"long_boot_ping", row.long_boot_ping}});
    }
  }
  if (common.json) {
    std::printf("%s\n", nlohmann::json{{"mode", service_mode ? "service" : "factory"}, {"models", rows}}.dump().c_str());
    return 0;
  }
  std::printf("%-10s %-6s %s\n", "model", "family", service_mode ? "reserved regions (service mode)"
                                                                   : "reserved regions (factory mode)");
  for (const nlohmann::json& row : rows) {
    std::string regions;
    for (const nlohmann::json& r : row["reserved"]) {
      regions += (regions.empty() ? "" : ", ") + Hex(r["start"]) + "-" + Hex(r["end"]);
    }
    std::printf("%-10s %-6u %s%s\n", row["name"].get<std::string>().c_str(), row["family"].get<unsigned>(),
                regions.c_str(), row["long_boot_ping"].get<bool>() ? " (long boot ping)" : "");
  }
  std::printf("Names are case-sensitive; --model NAME takes any name that contains one of them.\n");
  return 0;
}

}  // namespace

CommandRun AddModelsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand("models", "list the handset models of the model table (the names --model takes)");
  AddCommonOptions(*sub, common);
  auto service_mode = std::make_shared<bool>(false);
  sub->add_flag("--service-mode", *service_mode, "show the service-mode reserved regions");
  return [&common, service_mode] { return RunModels(common, *service_mode); };
}

}  // namespace torvane::cli
