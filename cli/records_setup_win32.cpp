// The Windows build has no record stores (no SQLite or libpq for it): the
// options are taken and ignored, the records command says so.
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/records_setup.h"

namespace torvane::cli {

void DeclareRecordsOptions(CLI::App& sub, RecordsOptions& options) {
  sub.add_option("--records", options.store, "job records: not built into this program")
      ->type_name("URL|FILE|none")
      ->each([&options](const std::string&) { options.store_given = true; });
  sub.add_option("--station-name", options.station_name, "job records: not built into this program")
      ->each([&options](const std::string&) { options.station_name_given = true; });
}

RecordsOptions ResolveRecordsOptions(const RecordsOptions& given, const std::string&) { return given; }

std::unique_ptr<StationRecords> StartStationRecords(const RecordsOptions&, const std::string&, std::string*) {
  return nullptr;
}

CommandRun AddRecordsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand("records", "job records (not built into this program)");
  AddCommonOptions(*sub, common);
  sub->allow_extras();
  return [] { return BadInvocation("records", "job records are not built into this program"); };
}

}  // namespace torvane::cli
