#pragma once
// What the record store tests share: sample records and the PostgreSQL
// server that scripts/test.sh starts for the run.

#include <string>

#include "job/job_recorder.h"
#include "records/record_store.h"

namespace torvane::test {

// The connection string of the test server; empty when the run has none.
std::string TestPostgres();
// Empties the test server's database; false when it cannot.
bool ResetTestPostgres();
// Stops or starts the test server (scripts/test.sh passes the command).
bool ControlTestPostgres(const char* action);

// A record with every field set; `n` varies uuid, slot and time.
JobRecord SampleRecord(int n, const std::string& station = "st-1", std::uint32_t result = 0,
                       const std::string& platform = "Tessel", std::int64_t started_ms = 1700000000000);

}  // namespace torvane::test

#define TORVANE_SKIP_WITHOUT_POSTGRES()                                                         \
  do {                                                                                          \
    if (::torvane::test::TestPostgres().empty())                                                \
      GTEST_SKIP() << "TORVANE_TEST_POSTGRES is not set: no PostgreSQL server for this run "   \
                      "(scripts/test.sh starts one)";                                           \
  } while (0)
