/*
 * Table-driven tests of three functions driven purely by their arguments. ParseRecordsTarget turns
 * configuration text into a store kind and location. MaskConnectionPassword hides passwords in
 * connection strings. ChooseSpoolDir picks where the spool file goes.
 */
#include "records/records_url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace torvane {
namespace {

TEST(RecordsTargetTest, TextChoosesTheStore) {
  struct Case {
    const char* text;
    RecordsKind kind;
    const char* location;
  } cases[] = {
      {"", RecordsKind::kSqlite, "/prog/torvane-records.db"},
      {"none", RecordsKind::kNone, ""},
      {"postgresql://line@db/records", RecordsKind::kPostgres, "postgresql://line@db/records"},
      {"postgres://db/records", RecordsKind::kPostgres, "postgres://db/records"},
      {"host=db dbname=records", RecordsKind::kPostgres, "host=db dbname=records"},
      {"sqlite:/data/r.db", RecordsKind::kSqlite, "/data/r.db"},
      {"r.db", RecordsKind::kSqlite, "r.db"},
  };
  // "/prog/" is the program directory. Empty text yields the default SQLite file there, the
  // "sqlite:" prefix is stripped, and a bare name stays relative.
  for (const Case& c : cases) {
    const RecordsTarget t = ParseRecordsTarget(c.text, "/prog/");
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.location, c.location) << c.text;
  }
}

TEST(RecordsTargetTest, PasswordsNeverShow) {
  struct Case {
    const char* conninfo;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cr%40t@db:5432/records", "postgresql://line:***@db:5432/records"},
      {"postgresql://line@db/records", "postgresql://line@db/records"},
      {"postgresql://db/records?user=line&password=s3cret&sslmode=require",
       "postgresql://db/records?user=line&password=***&sslmode=require"},
      {"host=db password=s3cret dbname=records", "host=db password=*** dbname=records"},
      {"host=db password='a b\\' c' dbname=records", "host=db password=*** dbname=records"},
      {"postgresql://line:pw@/records?host=/run/pg", "postgresql://line:***@/records?host=/run/pg"},
  };
  // The password is masked in each PostgreSQL form: the URL user part, a query parameter, and a
  // keyword value, including one quoted with a space and an escaped quote. A URL without a
  // password is left unchanged.
  for (const Case& c : cases) EXPECT_EQ(MaskConnectionPassword(c.conninfo), c.shown) << c.conninfo;
}

// A program directory that cannot be written (a read-only install) puts the
// spool in the user's state directory; with neither there is no spool, and
// the run is refused rather than losing records while saying they wait.
TEST(RecordsTargetTest, TheSpoolGoesWhereItCanBeWritten) {
  struct Case {
    std::set<std::string> writable;
    const char* state_dir;
    const char* spool_dir;
  } cases[] = {
      {{"/prog/", "/home/op/.local/state/torvane/"}, "/home/op/.local/state/torvane/", "/prog/"},
      {{"/home/op/.local/state/torvane/"}, "/home/op/.local/state/torvane/", "/home/op/.local/state/torvane/"},
      {{}, "/home/op/.local/state/torvane/", ""},
      {{"/prog/"}, "", "/prog/"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    // Writability is decided by membership in the case's set, so no real directory is checked.
    const auto writable = [&](const std::string& dir) { return c.writable.count(dir) > 0; };
    // The program directory wins when writable, the state directory comes next, and empty results
    // when neither can be written or the state directory is unknown.
    EXPECT_EQ(ChooseSpoolDir("/prog/", c.state_dir, writable), c.spool_dir) << c.state_dir;
  }
}

}  // namespace
}  // namespace torvane
