/*
 * Defines the job_records and recipes schema as numbered migration steps and builds each SQL
 * statement the stores run, all from one column list, so inserts, selects and record rebuilding
 * use one column order. Each statement carries its values apart from its text; a fresh Builder per
 * statement writes "?" or numbers "$1", "$2" from one, as the dialect asks. For a store at an
 * older version, RecordsOf reads through a subquery that fills the later columns as the migration
 * would. SchemaMigration emits only the steps above the store's version, each followed by a
 * rewrite of the single schema_version row.
 */
#include "records/record_schema.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace torvane {

namespace {

// The outcome class of a record of version 1, from its result and whether
// the boot ROM answered.
constexpr const char* kVersion1Outcome =
    "CASE WHEN result_code = 0 THEN 'passed' WHEN result_code = 3 THEN 'cancelled' WHEN boot_rom_version <> '' THEN "
    "'failed' ELSE 'no handset' END";

}  // namespace

const std::vector<SchemaStep>& RecordSchemaSteps() {
  // Static, so the pointer that step 2 keeps from c_str() stays valid for the program's life;
  // being declared before `steps`, it is built first.
  static const std::string set_outcome = std::string("UPDATE job_records SET outcome = ") + kVersion1Outcome;
  // Types both servers read alike: INTEGER and BIGINT for numbers, TEXT for
  // the rest; flags are 0 or 1.
  static const std::vector<SchemaStep> steps = {
      {1,
       {"CREATE TABLE job_records ("
        " uuid TEXT PRIMARY KEY,"
        " station TEXT NOT NULL, slot INTEGER NOT NULL, com_number INTEGER NOT NULL, device TEXT NOT NULL,"
        " platform TEXT NOT NULL, model TEXT NOT NULL,"
        " verify INTEGER NOT NULL, different_only INTEGER NOT NULL, erase_unused INTEGER NOT NULL,"
        " power_control INTEGER NOT NULL, baud BIGINT NOT NULL,"
        " image_path TEXT NOT NULL, image_size BIGINT NOT NULL, image_crc BIGINT NOT NULL,"
        " started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL,"
        " result_code BIGINT NOT NULL, result_name TEXT NOT NULL, bytes_sent BIGINT NOT NULL,"
        " boot_rom_version TEXT NOT NULL, loader_version TEXT NOT NULL,"
        " rom_id BIGINT, id_register BIGINT, flash_chips TEXT NOT NULL, nvm_reset TEXT NOT NULL)",
        "CREATE INDEX job_records_started ON job_records (started_ms)",
        "CREATE INDEX job_records_station ON job_records (station, started_ms)"}},
      // The outcome class, and where and why a job failed. Records of
      // version 1 get the class their result and boot ROM version tell.
      {2,
       {"ALTER TABLE job_records ADD COLUMN outcome TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE job_records ADD COLUMN phase TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE job_records ADD COLUMN cause TEXT NOT NULL DEFAULT ''",
        set_outcome.c_str()}},
      // Whether the job read the flash back after programming. Rows of the
      // versions before stay NULL: those read back unless the operator
      // turned it off, and kept no note of which, so a 1 would claim a check
      // that may not have run. The readers show NULL as not known (an empty
      // CSV field, JSON null, "unknown" in the table).
      {3, {"ALTER TABLE job_records ADD COLUMN verify_after INTEGER"}},
      // What was flashed, by the image file's SHA-256, and the line recipe
      // the station worked under. Rows before stay empty and NULL: their
      // image was not hashed and no recipe was in force.
      {4,
       {"ALTER TABLE job_records ADD COLUMN image_sha256 TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE job_records ADD COLUMN recipe_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE job_records ADD COLUMN recipe_version BIGINT",
        "ALTER TABLE job_records ADD COLUMN recipe_digest TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX job_records_image_sha256 ON job_records (image_sha256)"}},
      // Signed recipes published to the line: the files' exact bytes, named
      // by the recipe's digest; one version of a platform is one recipe.
      {5,
       {"CREATE TABLE recipes ("
        " digest TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT NOT NULL, version BIGINT NOT NULL,"
        " recipe TEXT NOT NULL, signature TEXT NOT NULL, published_ms BIGINT NOT NULL)",
        "CREATE UNIQUE INDEX recipes_platform_version ON recipes (platform, version)"}},
  };
  // Steps are in ascending `to` order, and SchemaMigration runs them in this order. RecordsOf
  // treats kRecordSchemaVersion as the latest, so it has to equal the last step's number.
  return steps;
}

const std::vector<const char*>& RecordColumns() {
  // This order is the contract for the whole file: RecordValues lists values in it,
  // RecordFromValues reads indexes 0 to 33 by it, and ColumnList and RecordsOf write it into SQL.
  static const std::vector<const char*> columns = {
      "uuid",        "station",      "slot",          "com_number",       "device",         "platform",
      "model",       "verify",       "different_only", "erase_unused",    "power_control",  "baud",
      "image_path",  "image_size",   "image_crc",     "started_ms",       "ended_ms",       "result_code",
      "result_name", "bytes_sent",   "boot_rom_version", "loader_version", "rom_id",        "id_register",
      "flash_chips", "nvm_reset",   "outcome",       "phase",            "cause",          "verify_after",
      "image_sha256", "recipe_name",  "recipe_version", "recipe_digest"};
  return columns;
}

namespace {

SqlValue Int(std::int64_t v) { return v; }

std::int64_t AsInt(const SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // Lets a store return numeric columns as text. strtoll gives 0 for text that is not a number,
  // and NULL also reads as 0.
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

std::string AsText(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return {};
}

NvmOutcome NvmFromName(const std::string& name) {
  for (NvmOutcome o : {NvmOutcome::kOk, NvmOutcome::kFailed, NvmOutcome::kStopped}) {
    if (name == NvmOutcomeName(o)) return o;
  }
  // Any name that is not one of the three listed outcomes, empty text included, reads as kNotRun.
  return NvmOutcome::kNotRun;
}

JobOutcome OutcomeFromName(const std::string& name, std::uint32_t result_code) {
  for (JobOutcome o : {JobOutcome::kPassed, JobOutcome::kFailed, JobOutcome::kNoHandset, JobOutcome::kCancelled}) {
    if (name == JobOutcomeName(o)) return o;
  }
  // When the stored name matches no outcome, such as empty text, the class comes from the result
  // code instead.
  return OutcomeOf(result_code, true);
}

// Appends placeholders as the dialect writes them.
class Builder {
 public:
  explicit Builder(const SqlDialect& d) : dialect_(d) {}
  std::string Next() {
    ++count_;
    // The count rises with every call, so placeholders are numbered in the order they are written.
    // Callers push the matching values in that same order.
    return dialect_.numbered_placeholders ? "$" + std::to_string(count_) : "?";
  }

 private:
  const SqlDialect& dialect_;
  int count_ = 0;
};

// What the statements read: the table, or for a store at an older schema
// version the table with the columns it lacks as the migration fills them.
std::string RecordsOf(int version) {
  // A current store is read directly. An older one is read through a subquery aliased job_records,
  // so WHERE and ORDER BY name the same columns either way.
  if (version >= kRecordSchemaVersion) return "job_records";
  std::string columns;
  for (const char* c : RecordColumns()) {
    const std::string name = c;
    std::string column = name;
    if (version < 2 && name == "outcome") {
      // This is the same CASE that step 2's update runs, so reads match a migrated store. Result 3
      // reads as 'cancelled', and a failure with an empty boot_rom_version reads as 'no handset'.
      column = std::string(kVersion1Outcome) + " AS outcome";
    } else if (version < 2 && (name == "phase" || name == "cause")) {
      column = "'' AS " + name;
    } else if (version < 3 && name == "verify_after") {
      column = "NULL AS verify_after";
    } else if (version < 4 && (name == "image_sha256" || name == "recipe_name" || name == "recipe_digest")) {
      column = "'' AS " + name;
    } else if (version < 4 && name == "recipe_version") {
      column = "NULL AS recipe_version";
    }
    columns += (columns.empty() ? "" : ", ") + column;
  }
  return "(SELECT " + columns + " FROM job_records) AS job_records";
}

void AddWhere(Builder& b, const RecordFilter& f, SqlStatement& st) {
  std::string where;
  // The first condition opens with " WHERE " and each later one joins with " AND ".
  auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
  if (f.from_ms) {
    // Each condition takes its placeholder and then pushes its value, so numbers and values stay
    // paired. For example, a station and a slot give "station = $1 AND slot = $2". The time range
    // includes from_ms and excludes to_ms.
    add("started_ms >= " + b.Next());
    st.values.push_back(Int(*f.from_ms));
  }
  if (f.to_ms) {
    add("started_ms < " + b.Next());
    st.values.push_back(Int(*f.to_ms));
  }
  if (f.station) {
    add("station = " + b.Next());
    st.values.push_back(*f.station);
  }
  if (f.slot) {
    add("slot = " + b.Next());
    st.values.push_back(Int(*f.slot));
  }
  if (f.platform) {
    add("platform = " + b.Next());
    st.values.push_back(*f.platform);
  }
  if (f.image_sha256) {
    add("image_sha256 = " + b.Next());
    st.values.push_back(*f.image_sha256);
  }
  if (f.recipe_name) {
    add("recipe_name = " + b.Next());
    st.values.push_back(*f.recipe_name);
  }
  if (f.recipe_version) {
    add("recipe_version = " + b.Next());
    st.values.push_back(Int(*f.recipe_version));
  }
  if (f.recipe_digest) {
    add("recipe_digest = " + b.Next());
    st.values.push_back(*f.recipe_digest);
  }
  if (f.outcome) {
    add("outcome = " + b.Next());
    st.values.push_back(*f.outcome);
  }
  if (f.result) {
    const std::string& r = *f.result;
    // "pass" and "fail" bind nothing. Text starting with a digit is a result code; strtoll stops
    // at the first non-digit, so "12x" matches code 12. Any other text is matched against
    // result_name.
    if (r == "pass") {
      add("result_code = 0");
    } else if (r == "fail") {
      add("result_code <> 0");
    } else if (!r.empty() && std::isdigit(static_cast<unsigned char>(r[0]))) {
      add("result_code = " + b.Next());
      st.values.push_back(Int(std::strtoll(r.c_str(), nullptr, 10)));
    } else {
      add("result_name = " + b.Next());
      st.values.push_back(r);
    }
  }
  st.text += where;
}

}  // namespace

std::vector<SqlValue> RecordValues(const JobRecord& r) {
  // The have flag chooses between the value and NULL, so a missing ID is stored as NULL, not 0.
  auto optional_int = [](bool have, std::uint32_t v) { return have ? SqlValue(std::int64_t{v}) : SqlValue(); };
  // The order must be exactly that of RecordColumns, because InsertStatement binds these values by
  // position.
  return {r.uuid,
          r.station,
          Int(r.slot),
          Int(r.com_number),
          r.device,
          r.platform,
          r.model,
          Int(r.verify),
          Int(r.different_only),
          Int(r.erase_unused),
          Int(r.power_control),
          Int(r.baud),
          r.image_path,
          Int(static_cast<std::int64_t>(r.image_size)),
          Int(r.image_crc),
          Int(r.started_ms),
          Int(r.ended_ms),
          Int(r.result_code),
          r.result_name,
          Int(static_cast<std::int64_t>(r.bytes_sent)),
          r.boot_rom_version,
          r.loader_version,
          optional_int(r.have_rom_id, r.rom_id),
          optional_int(r.have_id_register, r.id_register),
          r.flash_chips,
          std::string(NvmOutcomeName(r.nvm_reset)),
          std::string(JobOutcomeName(r.outcome)),
          r.phase,
          r.cause,
          r.verify_after ? SqlValue(std::int64_t{*r.verify_after}) : SqlValue(),
          r.image_sha256,
          r.recipe_name,
          r.recipe_version ? SqlValue(*r.recipe_version) : SqlValue(),
          r.recipe_digest};
}

JobRecord RecordFromValues(const std::vector<SqlValue>& v) {
  JobRecord r;
  // A row with too few values yields a default record instead of reading past its end.
  if (v.size() < RecordColumns().size()) return r;
  r.uuid = AsText(v[0]);
  r.station = AsText(v[1]);
  r.slot = static_cast<std::uint32_t>(AsInt(v[2]));
  r.com_number = static_cast<std::uint32_t>(AsInt(v[3]));
  r.device = AsText(v[4]);
  r.platform = AsText(v[5]);
  r.model = AsText(v[6]);
  r.verify = AsInt(v[7]) != 0;
  r.different_only = AsInt(v[8]) != 0;
  r.erase_unused = AsInt(v[9]) != 0;
  r.power_control = AsInt(v[10]) != 0;
  r.baud = static_cast<std::uint32_t>(AsInt(v[11]));
  r.image_path = AsText(v[12]);
  r.image_size = static_cast<std::uint64_t>(AsInt(v[13]));
  r.image_crc = static_cast<std::uint32_t>(AsInt(v[14]));
  r.started_ms = AsInt(v[15]);
  r.ended_ms = AsInt(v[16]);
  r.result_code = static_cast<std::uint32_t>(AsInt(v[17]));
  r.result_name = AsText(v[18]);
  r.bytes_sent = static_cast<std::uint64_t>(AsInt(v[19]));
  r.boot_rom_version = AsText(v[20]);
  r.loader_version = AsText(v[21]);
  // NULL is tested before AsInt, which reads NULL as 0. A missing ID therefore ends up with its
  // have flag false and a value of 0.
  r.have_rom_id = !std::holds_alternative<std::monostate>(v[22]);
  r.rom_id = static_cast<std::uint32_t>(AsInt(v[22]));
  r.have_id_register = !std::holds_alternative<std::monostate>(v[23]);
  r.id_register = static_cast<std::uint32_t>(AsInt(v[23]));
  r.flash_chips = AsText(v[24]);
  r.nvm_reset = NvmFromName(AsText(v[25]));
  r.outcome = OutcomeFromName(AsText(v[26]), r.result_code);
  r.phase = AsText(v[27]);
  r.cause = AsText(v[28]);
  // A NULL here leaves verify_after empty, which the exports show as not known.
  if (!std::holds_alternative<std::monostate>(v[29])) r.verify_after = AsInt(v[29]) != 0;
  r.image_sha256 = AsText(v[30]);
  r.recipe_name = AsText(v[31]);
  if (!std::holds_alternative<std::monostate>(v[32])) r.recipe_version = AsInt(v[32]);
  r.recipe_digest = AsText(v[33]);
  return r;
}

std::string ColumnList() {
  std::string list;
  for (const char* c : RecordColumns()) list += (list.empty() ? "" : ", ") + std::string(c);
  return list;
}

bool SchemaMigration(const SqlDialect& dialect, int version, std::vector<SqlStatement>& statements,
                     std::string& error) {
  // A store newer than this program is refused and nothing is added to `statements`.
  if (version > kRecordSchemaVersion) {
    error = "schema version " + std::to_string(version) + " is newer than this program's " +
            std::to_string(kRecordSchemaVersion);
    return false;
  }
  for (const SchemaStep& step : RecordSchemaSteps()) {
    // Steps already applied are skipped. A store at version 3 gets steps 4 and 5; a new store at 0
    // gets them all.
    if (step.to <= version) continue;
    for (const char* sql : step.statements) statements.push_back({sql, {}});
    // After each step the one version row is replaced, so the row names the last step applied.
    // Statements are appended to the caller's vector, which is not cleared.
    statements.push_back({"DELETE FROM schema_version", {}});
    statements.push_back({"INSERT INTO schema_version (version) VALUES (" + Builder(dialect).Next() + ")",
                          {SqlValue(std::int64_t{step.to})}});
  }
  return true;
}

std::string InsertStatement(const SqlDialect& dialect) {
  Builder b(dialect);
  std::string values;
  for (std::size_t i = 0; i < RecordColumns().size(); ++i) values += (i ? ", " : "") + b.Next();
  // A record whose uuid is already stored is skipped without an error, so sending a batch again
  // adds no duplicates.
  return "INSERT INTO job_records (" + ColumnList() + ") VALUES (" + values + ") ON CONFLICT (uuid) DO NOTHING";
}

SqlStatement SelectStatement(const SqlDialect& dialect, const RecordFilter& filter, int version) {
  Builder b(dialect);
  SqlStatement st;
  st.text = "SELECT " + ColumnList() + " FROM " + RecordsOf(version);
  AddWhere(b, filter, st);
  // Newest first; uuid breaks ties between equal start times so the order is stable, which the
  // LIMIT depends on.
  st.text += " ORDER BY started_ms DESC, uuid";
  // A limit of 0 or less means no LIMIT. Its placeholder comes after the WHERE values, matching
  // the order of the values pushed.
  if (filter.limit > 0) {
    st.text += " LIMIT " + b.Next();
    st.values.push_back(Int(filter.limit));
  }
  return st;
}

SqlStatement PublishRecipeStatement(const SqlDialect& dialect, const PublishedRecipe& r) {
  Builder b(dialect);
  SqlStatement st;
  std::string values;
  // Writes kRecipeColumnCount placeholders, which must equal the seven columns and values below.
  for (int i = 0; i < kRecipeColumnCount; ++i) values += (i ? ", " : "") + b.Next();
  st.text = "INSERT INTO recipes (digest, platform, name, version, recipe, signature, published_ms) VALUES (" +
            values + ") ON CONFLICT (digest) DO NOTHING";
  st.values = {r.digest, r.platform, r.name, Int(r.version), r.recipe, r.signature, Int(r.published_ms)};
  return st;
}

SqlStatement RecipesStatement(const SqlDialect& dialect, const std::optional<std::string>& platform) {
  Builder b(dialect);
  SqlStatement st;
  st.text = "SELECT digest, platform, name, version, recipe, signature, published_ms FROM recipes";
  if (platform) {
    st.text += " WHERE platform = " + b.Next();
    st.values.push_back(*platform);
  }
  // Within each platform, the newest version comes first.
  st.text += " ORDER BY platform, version DESC";
  return st;
}

PublishedRecipe RecipeFromValues(const std::vector<SqlValue>& v) {
  PublishedRecipe r;
  // A short row gives a default recipe.
  if (v.size() < static_cast<std::size_t>(kRecipeColumnCount)) return r;
  r.digest = AsText(v[0]);
  r.platform = AsText(v[1]);
  r.name = AsText(v[2]);
  r.version = AsInt(v[3]);
  r.recipe = AsText(v[4]);
  r.signature = AsText(v[5]);
  r.published_ms = AsInt(v[6]);
  return r;
}

SqlStatement YieldStatement(const SqlDialect& dialect, const RecordFilter& filter, int version) {
  Builder b(dialect);
  SqlStatement st;
  // The dialect supplies the expression that turns started_ms into a UTC 'YYYY-MM-DD' day.
  const std::string day = dialect.day_of_started;
  // Callers read the result by position: station, platform, day, job count, passed, failed, no
  // handset, cancelled, then slot. The counts test the outcome text, which RecordsOf computes for
  // a version-1 store.
  st.text = "SELECT station, platform, " + day +
            " AS day, COUNT(*), SUM(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END),"
            " SUM(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END),"
            " SUM(CASE WHEN outcome = 'no handset' THEN 1 ELSE 0 END),"
            " SUM(CASE WHEN outcome = 'cancelled' THEN 1 ELSE 0 END), " +
            std::string(filter.yield_per_slot ? "slot" : "0") + " FROM " + RecordsOf(version);
  AddWhere(b, filter, st);
  // Per-slot output adds slot to the grouping and order. Otherwise a constant 0 keeps the same
  // column count.
  st.text += filter.yield_per_slot ? " GROUP BY station, slot, platform, day ORDER BY day, station, slot, platform"
                                   : " GROUP BY station, platform, day ORDER BY day, station, platform";
  return st;
}

}  // namespace torvane
