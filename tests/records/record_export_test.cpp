/*
 * Tests the export side of the job records: parsing and printing UTC times, quoting in CSV, JSON
 * that keeps nulls and writes ids as hex text, and how the read-back flag appears in each output.
 * Each test starts from a `test::SampleRecord`, changes only the fields under test, and passes a
 * one-record list to `RecordsTable`, `RecordsCsv` or `RecordsJson`. It then finds the field by
 * searching the output text, or parses the JSON with nlohmann::json and compares the value.
 */
#include "records/record_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/records/records_test_support.h"

namespace torvane {
namespace {

TEST(RecordExportTest, UtcTimesParseAsTheOptionsSayAndPrintBack) {
  // `ms` is empty where `ParseUtcTime` must refuse the text: a bad month, a bad hour, an hour with
  // no minutes, trailing characters or a word.
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-12-13", 1797120000000},
      {"2026-12-13T08:15", 1797120000000 + (8 * 3600 + 15 * 60) * 1000LL},
      {"2026-12-13 08:15:02", 1797120000000 + (8 * 3600 + 15 * 60 + 2) * 1000LL},
      {"2026-13-01", std::nullopt},
      {"2026-12-13T25:00", std::nullopt},
      {"2026-12-13T08", std::nullopt},
      {"2026-12-13x", std::nullopt},
      {"yesterday", std::nullopt},
  };
  // The input text is streamed into each failure so the failing row can be seen.
  for (const Case& c : cases) EXPECT_EQ(ParseUtcTime(c.text), c.ms) << c.text;
  // 29702250 ms is 8 h (28800000) + 15 min (900000) + 2250 ms. The printed form therefore carries
  // seconds, milliseconds and a trailing Z.
  EXPECT_EQ(UtcTimeText(1797120000000 + 29702250), "2026-12-13T08:15:02.250Z");
}

TEST(RecordExportTest, CsvQuotesWhatWouldSplitAFieldAndJsonKeepsNulls) {
  JobRecord r = test::SampleRecord(2);
  // The path holds a comma and double quotes, both of which a plain CSV field would break on.
  r.image_path = "C:\\fw, \"final\".s3";
  r.have_id_register = false;
  const std::string csv = RecordsCsv({r});
  // The whole field is wrapped in quotes and each inner quote is doubled, so the comma stays
  // inside one field.
  EXPECT_NE(csv.find(",\"C:\\fw, \"\"final\"\".s3\","), std::string::npos) << csv;
  // Only the header line is searched: no column may carry the raw millisecond name.
  EXPECT_EQ(csv.substr(0, csv.find('\n')).find("started_ms"), std::string::npos) << "times are named as times";

  const nlohmann::json list = nlohmann::json::parse(RecordsJson({r}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["image_path"], r.image_path);
  // A record without an ID register exports null here, not a zero value.
  EXPECT_TRUE(list[0]["id_register"].is_null());
  EXPECT_EQ(list[0]["rom_id"], "0x41424344");
  EXPECT_EQ(list[0]["image_crc"], "0xfedcba98");
  // JSON times are the same text that `UtcTimeText` prints.
  EXPECT_EQ(list[0]["started"], UtcTimeText(r.started_ms));
  EXPECT_EQ(list[0]["slot"], 3);
}

// Whether a job read the flash back: in the table a word, in the exports
// the stored flag, NULL where the record cannot tell.
TEST(RecordExportTest, ReadBackIsShownAsKnownAndUnknownAsUnknown) {
  // Each row gives the record's flags, then the word expected in the table, the CSV field and the
  // JSON value.
  const struct {
    bool verify;
    std::optional<bool> verify_after;
    const char* table;
    const char* csv;
    nlohmann::json json;
  } cases[] = {
      {false, true, "on", "1", 1},
      {false, false, "off", "0", 0},
      {false, std::nullopt, "unknown", "", nullptr},
      {true, false, "-", "0", 0},  // a verify job programs nothing to read back
  };
  // In the last case a verify job shows "-" in the table, while both exports still give its stored
  // false flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    JobRecord r = test::SampleRecord(4);
    r.verify = c.verify;
    r.verify_after = c.verify_after;
    const std::string table = RecordsTable({r});
    const std::size_t column = table.find("read-back");
    ASSERT_NE(column, std::string::npos) << table;
    const std::string row = table.substr(table.find('\n') + 1);
    // The word is cut from the first data row at the header's "read-back" offset, up to the next
    // space. This relies on the table's columns lining up.
    EXPECT_EQ(row.substr(column, row.find(' ', column) - column), c.table) << table;
    const std::string csv = RecordsCsv({r});
    const std::string header = csv.substr(0, csv.find('\n'));
    const std::string line = csv.substr(header.size() + 1);
    // The sample's fields hold no comma: the CSV splits plainly.
    const auto fields = [](const std::string& text) {
      // The splitter starts with one empty field, so an empty line still yields one value. It
      // ignores quoting, which is safe only for the comma-free sample.
      std::vector<std::string> out(1);
      for (char ch : text.substr(0, text.find('\n'))) {
        if (ch == ',') {
          out.emplace_back();
        } else {
          out.back().push_back(ch);
        }
      }
      return out;
    };
    const std::vector<std::string> names = fields(header), values = fields(line);
    const auto at = std::find(names.begin(), names.end(), "verify_after");
    ASSERT_NE(at, names.end()) << header;
    // Equal field counts make the header index valid in the value row before it is used.
    ASSERT_EQ(values.size(), names.size()) << csv;
    EXPECT_EQ(values[at - names.begin()], c.csv) << csv;
    EXPECT_EQ(nlohmann::json::parse(RecordsJson({r}))[0]["verify_after"], c.json);
  }
}

}  // namespace
}  // namespace torvane
