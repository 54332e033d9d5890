// torvane-cli records: the job records of one station or a whole line.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/records_serve.h"
#include "cli/records_setup.h"
#include "image/result_code.h"
#include "platform/program_dir.h"
#include "records/record_export.h"
#include "records/records_url.h"

namespace torvane::cli {

namespace {

// Holds the parsed command line: CLI11 writes each option into these fields, and RunRecords reads
// them once; an empty string or a zero number means the option was not given.
struct RecordsCommand {
  CommonOptions* common = nullptr;
  std::string action = "list";
  std::string store;
  std::string from, to, station, platform, result, format = "csv", output;
  std::string listen;  // serve
  std::string image_sha256, recipe;
  std::int64_t recipe_version = 0;
  std::uint32_t slot = 0;
  std::uint32_t limit = 0;
};

// An empty text succeeds and leaves `into` unset. A text that does not parse stores
// BadInvocation's code in `bad` and returns false, so the caller can return that code as it
// stands.
bool TakeTime(const std::string& text, const char* option, std::optional<std::int64_t>& into, int& bad) {
  if (text.empty()) return true;
  into = ParseUtcTime(text);
  if (into) return true;
  bad = BadInvocation("records", std::string("bad ") + option + " '" + text +
                                     "': give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)");
  return false;
}

// The names a job's result can have in the records.
std::vector<std::string> ResultNames() {
  std::vector<std::string> names;
  // Walks every code from 0 up to ERR_UNKNOWN inclusive. A symbol that begins with "Unknown" is
  // left out, so it is neither listed in the error message nor accepted as a filter name.
  for (ResultCode code = 0; code <= ERR_UNKNOWN; ++code) {
    std::string name = ResultCodeSymbol(code);
    // rfind with position 0 only tests for a prefix.
    if (name.rfind("Unknown", 0) != 0) names.push_back(std::move(name));
  }
  return names;
}

// "pass", "fail", a number, or a result's name: anything else would only
// ever list nothing, which reads as "no such failures".
std::string CheckResultFilter(const std::string& text) {
  if (text == "pass" || text == "fail") return {};
  // A digits-only text is accepted without any range check: "999" passes here and is left to the
  // store. The empty string fails this test and every name, so it is rejected.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return {};
  const std::vector<std::string> names = ResultNames();
  if (std::find(names.begin(), names.end(), text) != names.end()) return {};
  std::string known;
  // Joins the names with ", " for the message; the separator is skipped before the first name.
  for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
  return "'" + text + "' is no result; give pass, fail, a result code or one of " + known;
}

int RunRecords(RecordsCommand& c) {
  TraceSwitch trace(c.common->trace);
  const bool serve = c.action == "serve";
  // serve and --listen must come together: serve without --listen and --listen without serve are
  // both refused.
  if (serve == c.listen.empty()) {
    return BadInvocation("records", serve ? "serve needs --listen HOST:PORT" : "--listen is for serve only");
  }
  // The line view is the whole line: a filter it would not apply must not
  // look applied.
  const bool filtered = !(c.from + c.to + c.station + c.platform + c.result + c.output + c.image_sha256 + c.recipe).empty() ||
                        c.slot || c.limit || c.recipe_version;
  // Any non-empty string filter or non-zero numeric filter counts as filtered, because all of
  // these options use empty or zero for "not given".
  if (serve && filtered) {
    return BadInvocation("records", "serve shows the whole line; --from, --to, --station, --slot, --platform, "
                                    "--result, --image-sha256, --recipe, --recipe-version, --limit and --output "
                                    "are for list, export and yield");
  }
  RecordFilter filter;
  int bad = 0;
  // The || short-circuits, so a bad --from is reported and --to is not parsed.
  if (!TakeTime(c.from, "--from", filter.from_ms, bad) || !TakeTime(c.to, "--to", filter.to_ms, bad)) return bad;
  // A day given as --to means up to the end of that day.
  if (filter.to_ms && c.to.size() == 10) *filter.to_ms += 86400000;
  // Each empty or zero option leaves its filter field unset, so that field does not narrow the
  // query.
  if (!c.station.empty()) filter.station = c.station;
  if (!c.platform.empty()) filter.platform = c.platform;
  if (!c.result.empty()) filter.result = c.result;
  if (c.slot) filter.slot = c.slot;
  if (!c.image_sha256.empty()) filter.image_sha256 = c.image_sha256;
  if (!c.recipe.empty()) filter.recipe_name = c.recipe;
  if (c.recipe_version) filter.recipe_version = c.recipe_version;
  // The limit is copied even when zero, unlike the optional fields above.
  filter.limit = c.limit;

  const std::string program_dir = ResolveProgramDir(c.common->program_dir);
  // The --records text, which may be empty, is resolved against the program directory before it is
  // parsed into a target.
  const RecordsOptions resolved = ResolveRecordsOptions({c.store, ""}, program_dir);
  const RecordsTarget target = ParseRecordsTarget(resolved.store, program_dir);
  // Every action only reads: a store is opened read-only, so that a user
  // who may read it but not write it can, and a mistyped path is said, not
  // made into an empty store.
  std::unique_ptr<RecordStore> store = MakeRecordStore(target, StoreAccess::kReadOnly);
  // A null store stands for records switched off; reading is refused rather than showing an empty
  // list.
  if (!store) return BadInvocation("records", "records are switched off ('none')");
  // serve passes the store unopened, together with whether it is SQLite; only list, export and
  // yield open it here.
  if (serve) return ServeLineView(std::move(store), c.listen, target.kind == RecordsKind::kSqlite);
  std::string error;
  // Open, query and output failures all print the reason and return ERR_FILEIO.
  if (!store->Open(error)) {
    std::fprintf(stderr, "torvane-cli records: %s\n", error.c_str());
    return static_cast<int>(ERR_FILEIO);
  }
  std::string text;
  // yield reads aggregated rows. list and export read whole job records; list follows the global
  // --json, while export follows --format only.
  if (c.action == "yield") {
    std::vector<YieldRow> rows;
    if (!store->Yield(filter, rows, error)) {
      std::fprintf(stderr, "torvane-cli records: %s\n", error.c_str());
      return static_cast<int>(ERR_FILEIO);
    }
    text = c.common->json ? YieldJson(rows) : YieldTable(rows);
  } else {
    std::vector<JobRecord> records;
    if (!store->Query(filter, records, error)) {
      std::fprintf(stderr, "torvane-cli records: %s\n", error.c_str());
      return static_cast<int>(ERR_FILEIO);
    }
    if (c.action == "list") {
      text = c.common->json ? RecordsJson(records) : RecordsTable(records);
    } else {
      text = c.format == "json" ? RecordsJson(records) : RecordsCsv(records);
    }
  }
  // The output file is opened only after the query succeeded, so a failed query leaves an existing
  // file untouched. "wb" truncates it.
  std::FILE* out = stdout;
  if (!c.output.empty()) {
    out = std::fopen(c.output.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "torvane-cli records: cannot write %s\n", c.output.c_str());
      return static_cast<int>(ERR_FILEIO);
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
  // stdout stays open; only a file opened here is closed.
  if (out != stdout) std::fclose(out);
  return 0;
}

}  // namespace

// The shared_ptr keeps RecordsCommand alive inside the returned closure, since CLI11 writes the
// options into its fields after this function returns.
CommandRun AddRecordsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand("records", "list, export or summarise the job records");
  AddCommonOptions(*sub, common);
  auto c = std::make_shared<RecordsCommand>();
  c->common = &common;
  sub->add_option("action", c->action,
                  "list (default), export, yield (per station, platform and day), or serve (the line view over "
                  "HTTP, read-only, until Ctrl-C)")
      ->check(CLI::IsMember({"list", "export", "yield", "serve"}));
  sub->add_option("--records", c->store,
                  "the store to read: a postgresql:// URL or an SQLite file (default: as the station writes)")
      ->type_name("URL|FILE");
  sub->add_option("--from", c->from, "jobs started at or after this UTC time (YYYY-MM-DD[THH:MM[:SS]])");
  sub->add_option("--to", c->to, "jobs started before this UTC time; a day alone includes that day");
  sub->add_option("--station", c->station, "one station's jobs");
  // 0 is out of range, which keeps 0 free to mean "no slot filter".
  sub->add_option("--slot", c->slot, "one slot's jobs (1-8)")->check(CLI::Range(1, 32));
  sub->add_option("--platform", c->platform, "one platform's jobs");
  // A validator accepts by returning an empty string and rejects by returning the message.
  sub->add_option("--result", c->result, "pass, fail, a result code or its name (ERR_CRC)")
      ->check(CLI::Validator(CheckResultFilter, "RESULT"));
  sub->add_option("--image-sha256", c->image_sha256, "jobs that flashed the image file with this SHA-256")
      ->type_name("HEX")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Only lower-case hex is accepted, so an upper-case digest is refused rather than
            // matched.
            const bool hex = text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
            return hex ? std::string() : "'" + text + "' is not a SHA-256 (64 lower-case hex digits)";
          },
          "HEX"));
  sub->add_option("--recipe", c->recipe, "jobs run under the line recipe of this name")->type_name("NAME");
  sub->add_option("--recipe-version", c->recipe_version, "jobs run under this version of the recipe")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  sub->add_option("--limit", c->limit, "the newest N jobs only");
  sub->add_option("--format", c->format, "export format")->check(CLI::IsMember({"csv", "json"}));
  sub->add_option("--output", c->output, "write the export to FILE instead of standard output")->type_name("FILE");
  sub->add_option("--listen", c->listen,
                  "serve: the address of the line view (HOST defaults to 127.0.0.1; port 0: any free port)")
      ->type_name("HOST:PORT");
  // The run is deferred until after parsing, then reads the filled fields.
  return [c] { return RunRecords(*c); };
}

}  // namespace torvane::cli
