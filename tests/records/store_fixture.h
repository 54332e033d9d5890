#pragma once
// The fixture of the tests that run against both stores: a fresh SQLite file
// or the emptied test PostgreSQL database, opened. Tests that run alike on
// both derive from it and instantiate with TORVANE_ON_BOTH_STORES.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "records/pg_store.h"
#include "records/record_store.h"
#include "records/sqlite_store.h"
#include "tests/records/records_test_support.h"
#include "tests/support/temp_dir.h"

namespace torvane::test {

enum class StoreKind { kSqlite, kPostgres };

class BothStoresTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    if (GetParam() == StoreKind::kPostgres) {
      TORVANE_SKIP_WITHOUT_POSTGRES();
      ASSERT_TRUE(ResetTestPostgres());
      store_ = std::make_unique<PgStore>(TestPostgres());
    } else {
      store_ = std::make_unique<SqliteStore>(dir_.dir() + "records.db");
    }
    std::string error;
    ASSERT_TRUE(store_->Open(error)) << error;
  }

  TempDir dir_;
  std::unique_ptr<RecordStore> store_;
};

}  // namespace torvane::test

#define TORVANE_ON_BOTH_STORES(fixture)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Stores, fixture,                                                                 \
                           ::testing::Values(::torvane::test::StoreKind::kSqlite,                          \
                                             ::torvane::test::StoreKind::kPostgres),                       \
                           [](const auto& info) {                                                           \
                             return info.param == ::torvane::test::StoreKind::kSqlite ? "Sqlite" : "Postgres"; \
                           })
