#pragma once
// The schema of the job records, its versions, and the statements both
// stores run. Placeholders are written "?" and numbered for the server that
// wants "$n"; every value is bound, never pasted into the text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "job/job_recorder.h"
#include "records/record_store.h"

namespace torvane {

inline constexpr int kRecordSchemaVersion = 5;
// The first version that holds published recipes.
inline constexpr int kRecipesSchemaVersion = 5;

// The statements that take a store from version `to - 1` to `to`.
struct SchemaStep {
  int to;
  std::vector<const char*> statements;
};
const std::vector<SchemaStep>& RecordSchemaSteps();

inline constexpr const char* kSchemaVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";

// A bound value: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

struct SqlStatement {
  std::string text;
  std::vector<SqlValue> values;
};

// How a store's SQL differs: its placeholders and its UTC day of a time in ms.
struct SqlDialect {
  bool numbered_placeholders = false;  // "$1" instead of "?"
  const char* day_of_started;          // expression over started_ms giving 'YYYY-MM-DD'
};

// The statements that take a store at schema `version` (0: a new store) to
// kRecordSchemaVersion, each step's update of the version row included;
// none when it is current. False with the reason for a store newer than
// this program. The store runs them in one transaction.
bool SchemaMigration(const SqlDialect& dialect, int version, std::vector<SqlStatement>& statements,
                     std::string& error);

// The record's columns in the order the statements below use.
const std::vector<const char*>& RecordColumns();
// The same, comma separated, for a statement's column list.
std::string ColumnList();
std::vector<SqlValue> RecordValues(const JobRecord& record);
// Rebuilds a record from values in RecordColumns order (NULL as monostate).
JobRecord RecordFromValues(const std::vector<SqlValue>& values);

// Adds the record unless its uuid is there already.
std::string InsertStatement(const SqlDialect& dialect);
// Both read a store at schema `version`: one older than this program's
// (opened read-only, so never migrated) shows its records as the migration
// would have left them.
SqlStatement SelectStatement(const SqlDialect& dialect, const RecordFilter& filter,
                             int version = kRecordSchemaVersion);
SqlStatement YieldStatement(const SqlDialect& dialect, const RecordFilter& filter, int version = kRecordSchemaVersion);

// Published recipes: the insert (nothing when the digest is held), the
// listing (of one platform when `platform` is given, newest version first)
// in the column order of RecipeFromValues.
SqlStatement PublishRecipeStatement(const SqlDialect& dialect, const PublishedRecipe& recipe);
SqlStatement RecipesStatement(const SqlDialect& dialect, const std::optional<std::string>& platform);
PublishedRecipe RecipeFromValues(const std::vector<SqlValue>& values);
inline constexpr int kRecipeColumnCount = 7;

}  // namespace torvane
