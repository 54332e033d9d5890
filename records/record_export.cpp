/*
 * Turns job records and yield rows into text: an aligned terminal table, CSV and JSON, plus a
 * parser for UTC date and time text. CSV and JSON both walk RecordColumns against RecordValues, so
 * their columns and order follow the schema; TextValues renders each value as text once, and
 * ExportName renames the millisecond time columns. Yield output takes its percentage over passed
 * plus failed jobs only.
 */
#include "records/record_export.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "records/record_schema.h"

namespace torvane {

namespace {

// The values of a record in column order, as text: times and the CRC as
// people read them, the rest as stored.
std::vector<std::string> TextValues(const JobRecord& r) {
  std::vector<std::string> out;
  const std::vector<SqlValue> values = RecordValues(r);
  const std::vector<const char*>& columns = RecordColumns();
  // Pairs each value with the column at the same index; RecordValues and RecordColumns list the
  // same columns in the same order, and that match is what names each value.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = columns[i];
    if (name == "started_ms" || name == "ended_ms") {
      // RecordValues always gives both times as integers, so std::get cannot throw here.
      out.push_back(UtcTimeText(std::get<std::int64_t>(values[i])));
    } else if (name == "image_crc") {
      // Taken from the record and padded to eight hex digits: a CRC of 255 becomes "0x000000ff".
      out.push_back(Format("0x%08x", static_cast<unsigned>(r.image_crc)));
    } else if (name == "rom_id" || name == "id_register") {
      // NULL when the record lacks the value, which becomes an empty field; a present one is
      // written in hex like the CRC.
      const auto* v = std::get_if<std::int64_t>(&values[i]);
      out.push_back(v ? Format("0x%08x", static_cast<unsigned>(*v)) : "");
    } else if (const auto* s = std::get_if<std::string>(&values[i])) {
      out.push_back(*s);
    } else if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      out.push_back(std::to_string(*n));
    } else {
      // A NULL, such as an unset verify_after or recipe_version, becomes empty text.
      out.emplace_back();
    }
  }
  return out;
}

// Export names: a time column is a time, not a count of milliseconds.
std::string ExportName(const char* column) {
  const std::string name = column;
  if (name == "started_ms") return "started";
  if (name == "ended_ms") return "ended";
  return name;
}

std::string CsvField(const std::string& text) {
  // Only a field holding a comma, quote, CR or LF is quoted.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote inside the field is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The table's read-back column: a verify job programs nothing to read back,
// and a record from before the read-back was recorded cannot tell.
const char* ReadBackText(const JobRecord& r) {
  // Checked first, so a verify job shows "-" whatever verify_after holds.
  if (r.verify) return "-";
  if (!r.verify_after) return "unknown";
  return *r.verify_after ? "on" : "off";
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  std::tm tm{};
  // %n records how much text the date used; anything after it must parse as the time. Date-only
  // text leaves hour, minute and second at 0, which is midnight UTC.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
  if (static_cast<std::size_t>(used) != text.size()) {
    int more = 0;
    // The second %n overwrites `more` only when seconds follow, so `more` covers the time with or
    // without them. n counts the separator, hour, minute and second but not %n, so a value under 3
    // means the minutes are missing.
    const int n = std::sscanf(text.c_str() + used, "%c%2d:%2d%n:%2d%n", &sep, &h, &mi, &more, &s, &more);
    if (n < 3 || (sep != 'T' && sep != ' ') || static_cast<std::size_t>(used + more) != text.size()) return std::nullopt;
  }
  // The range checks include negatives because %2d also reads a sign, as in "-1".
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC rather than local time. The result is scaled to milliseconds,
  // the unit of started_ms.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

std::string RecordsTable(const std::vector<JobRecord>& records) {
  std::string out = Format("%-24s %-12s %4s %5s %-10s %-8s %-22s %-9s %10s %7s  %s\n", "started (UTC)", "station",
                           "slot", "COM", "platform", "model", "result", "read-back", "bytes", "seconds", "image");
  for (const JobRecord& r : records) {
    // The duration has one decimal: 12345 ms shows as 12.3.
    out += Format("%-24s %-12s %4u %5u %-10s %-8s %-22s %-9s %10llu %7.1f  %s\n", UtcTimeText(r.started_ms).c_str(),
                  r.station.c_str(), static_cast<unsigned>(r.slot), static_cast<unsigned>(r.com_number),
                  r.platform.c_str(), r.model.c_str(), r.result_name.c_str(), ReadBackText(r),
                  static_cast<unsigned long long>(r.bytes_sent), (r.ended_ms - r.started_ms) / 1000.0,
                  r.image_path.c_str());
    // A failure's cause under its line: the table stays as wide as before.
    if (r.result_code != 0 && !r.cause.empty()) {
      // "%24s" of an empty string writes 24 blanks, which puts the cause under the station column.
      // The phase and its ": " are dropped when the phase is empty.
      out += Format("%24s %s: %s%s%s\n", "", JobOutcomeName(r.outcome), r.phase.c_str(), r.phase.empty() ? "" : ": ",
                    r.cause.c_str());
    }
  }
  return out;
}

std::string RecordsCsv(const std::vector<JobRecord>& records) {
  std::string out;
  // The header goes through ExportName, so the times are headed "started" and "ended".
  for (const char* c : RecordColumns()) out += (out.empty() ? "" : ",") + ExportName(c);
  out += "\n";
  for (const JobRecord& r : records) {
    std::string line;
    const std::vector<std::string> values = TextValues(r);
    for (std::size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + CsvField(values[i]);
    out += line + "\n";
  }
  return out;
}

std::string RecordsJson(const std::vector<JobRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const std::vector<const char*>& columns = RecordColumns();
  for (const JobRecord& r : records) {
    nlohmann::ordered_json o;
    const std::vector<SqlValue> values = RecordValues(r);
    const std::vector<std::string> texts = TextValues(r);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string name = ExportName(columns[i]);
      const bool as_text = name == "started" || name == "ended" || name == "image_crc" || name == "rom_id" ||
                           name == "id_register";
      // NULL is tested before the text columns, so a missing rom_id is JSON null, not "". Times
      // and hex columns reuse the CSV text, and the remaining integers become numbers.
      if (std::holds_alternative<std::monostate>(values[i])) {
        o[name] = nullptr;
      } else if (as_text || std::holds_alternative<std::string>(values[i])) {
        o[name] = texts[i];
      } else {
        o[name] = std::get<std::int64_t>(values[i]);
      }
    }
    list.push_back(std::move(o));
  }
  return list.dump(2) + "\n";
}

std::string YieldTable(const std::vector<YieldRow>& rows) {
  // The yield is over the jobs that met a handset: a port without one and a
  // job the operator stopped say nothing about the handsets or the line.
  std::string out = Format("%-10s  %-12s %-10s %7s %7s %7s %7s %10s %9s\n", "day (UTC)", "station", "platform", "jobs",
                           "passed", "failed", "yield", "no handset", "cancelled");
  for (const YieldRow& r : rows) {
    // For example, 9 passed and 1 failed give "  90.0%". With no job that met a handset, a dash
    // padded to seven characters keeps the column aligned.
    const std::uint64_t met = r.passed + r.failed;
    const std::string yield = met ? Format("%6.1f%%", 100.0 * static_cast<double>(r.passed) / static_cast<double>(met))
                                  : std::string("      -");
    out += Format("%-10s  %-12s %-10s %7llu %7llu %7llu %7s %10llu %9llu\n", r.day.c_str(), r.station.c_str(),
                  r.platform.c_str(), static_cast<unsigned long long>(r.jobs),
                  static_cast<unsigned long long>(r.passed), static_cast<unsigned long long>(r.failed), yield.c_str(),
                  static_cast<unsigned long long>(r.no_handset), static_cast<unsigned long long>(r.cancelled));
  }
  return out;
}

std::string YieldJson(const std::vector<YieldRow>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const YieldRow& r : rows) {
    const std::uint64_t met = r.passed + r.failed;
    nlohmann::ordered_json o{{"day", r.day},       {"station", r.station}, {"platform", r.platform},
                             {"jobs", r.jobs},     {"passed", r.passed},   {"failed", r.failed},
                             {"yield_percent", nullptr}, {"no_handset", r.no_handset}, {"cancelled", r.cancelled}};
    if (met > 0) {
      // Rounds to a tenth: 2 of 3 gives 666.67, rounded to 667, then 66.7.
      o["yield_percent"] = std::round(1000.0 * static_cast<double>(r.passed) / static_cast<double>(met)) / 10.0;
    }
    list.push_back(std::move(o));
  }
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing as the default handler
  // does.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace torvane
