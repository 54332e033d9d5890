#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/job_tally.h"
#include "monitor/metrics_text.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/monitor/prometheus_tools.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

std::string Metrics(const StationSnapshot& snapshot) {
  JobTally tally;
  tally.Fold(snapshot);
  return MetricsText(snapshot, tally);
}

TEST(MetricsText, NamesEverySlotsStateCountsAndTheStation) {
  const std::string text = Metrics(test::ThreeSlotStation());
  const char* expected[] = {
      "# TYPE torvane_jobs_total counter",
      R"(torvane_station_info{version="0.1.0",station="line-4",platform="Tessel_M1",image_crc="0012ABCD"} 1)",
      R"(torvane_slot_info{slot="3",port="/dev/ttyUSB2"} 1)",
      R"(torvane_jobs_started_total{slot="1"} 0)",
      R"(torvane_jobs_started_total{slot="2"} 1)",
      R"(torvane_jobs_total{result="ERR_TIMEOUT",slot="3"} 1)",
      "# TYPE torvane_job_duration_seconds histogram",
      R"(torvane_job_duration_seconds_bucket{le="10"} 0)",
      R"(torvane_job_duration_seconds_bucket{le="20"} 1)",
      R"(torvane_job_duration_seconds_bucket{le="+Inf"} 1)",
      "torvane_job_duration_seconds_sum 12",
      "torvane_job_duration_seconds_count 1",
      R"(torvane_bytes_written_total{slot="2"} 400000)",
      R"(torvane_slot_state{slot="1",phase="idle"} 1)",
      R"(torvane_slot_state{slot="2",phase="programming"} 1)",
      R"(torvane_slot_state{slot="2",phase="idle"} 0)",
      R"(torvane_slot_state{slot="3",phase="failed"} 1)",
      R"(torvane_slot_state{slot="3",phase="connect"} 0)",
      R"(torvane_slot_failure_streak{slot="3"} 3)",
      R"(torvane_slot_failure_streak{slot="2"} 0)",
      "torvane_records_spooled 7",
      "# TYPE torvane_station_line_last_reply_age_seconds gauge",
      R"(torvane_station_line_last_reply_age_seconds{peer="jig"} 1.500)",
      "# TYPE torvane_station_line_errors_total counter",
      R"(torvane_station_line_errors_total{peer="jig"} 2)",
      R"(torvane_station_line_errors_total{peer="supply"} 1)",
  };
  for (const char* line : expected) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  // A running or idle slot has no finished job; a slot whose bytes are not
  // known has no byte counter.
  EXPECT_EQ(text.find(R"(torvane_jobs_total{result="SUCCESS")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"(torvane_bytes_written_total{slot="3"})"), std::string::npos) << text;
  // The supply never answers: it has no reply age, only its errors.
  EXPECT_EQ(text.find(R"(torvane_station_line_last_reply_age_seconds{peer="supply"})"), std::string::npos) << text;
  // One state series per phase and slot, exactly one of them 1.
  for (const char* slot : {"1", "2", "3"}) {
    int series = 0, on = 0;
    for (const std::string& l : Lines(text)) {
      if (l.rfind(std::string("torvane_slot_state{slot=\"") + slot + "\"", 0) != 0) continue;
      ++series;
      on += l.back() == '1';
    }
    EXPECT_EQ(series, 10) << slot;
    EXPECT_EQ(on, 1) << slot;
  }

  // A run without a station line or job records names neither.
  StationSnapshot bare = test::ThreeSlotStation();
  bare.line_peers.clear();
  bare.info.records_waiting.reset();
  const std::string bare_text = Metrics(bare);
  for (const char* name : {"torvane_station_line_", "torvane_records_spooled"}) {
    EXPECT_EQ(bare_text.find(name), std::string::npos) << name << "\n" << bare_text;
  }
}

TEST(MetricsText, EscapesLabelValues) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"COM5", "COM5"},
      {R"(a"b)", R"(a\"b)"},
      {R"(C:\images\fw.s3)", R"(C:\\images\\fw.s3)"},
      {"two\nlines", R"(two\nlines)"},
      {"<script>&</script>", "<script>&</script>"},
      {"\\\"\n", R"(\\\"\n)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.text), c.escaped) << c.text;
}

// Each line: a comment, or a metric name, labels whose values hold no bare
// quote, backslash or line feed, and a value.
const std::regex kSampleLine(
    R"re(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*\})? [^ ]+$)re");

TEST(MetricsText, HostileNamesStayInsideTheirLabels) {
  const std::string text = Metrics(test::ThreeSlotStation(test::kHostileName, test::kHostileName));
  for (const std::string& line : Lines(text)) {
    if (line.rfind("# ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, kSampleLine)) << line;
  }
  EXPECT_TRUE(HasLine(text, R"(torvane_slot_info{slot="3",port="Tessel\"<script>alert(1)</script>\\\nx"} 1)"))
      << text;
  EXPECT_NE(text.find(R"(platform="Tessel\"<script>alert(1)</script>\\\nx")"), std::string::npos) << text;
}

// Prometheus's own checker reads the output, hostile names and all.
TEST(MetricsText, PromtoolAcceptsTheOutput) {
  if (!test::HaveProgram("promtool")) GTEST_SKIP() << "promtool is not installed";
  for (const std::string& name : {std::string("Tessel_M1"), std::string(test::kHostileName)}) {
    const test::ToolOutput check = test::PromtoolCheck(Metrics(test::ThreeSlotStation(name, name)));
    EXPECT_EQ(check.exit_code, 0) << check.said;
    EXPECT_EQ(check.said, "") << check.said;
  }
}

// A job is counted once, by its last end, when it is over; counters never
// go down. A job whose over-moment the sampler missed counts when the next
// one starts.
TEST(JobTally, CountsEachJobOnceWhenItIsOver) {
  StationSnapshot s = test::ThreeSlotStation();
  SlotStatus& slot3 = s.slots[2].status;
  slot3.over = false;
  JobTally tally;
  tally.Fold(s);
  EXPECT_EQ(tally.started()[2], 1u);
  EXPECT_EQ(tally.finished()[2].count("ERR_TIMEOUT"), 0u) << "ended, but another end may still come";

  // The same job reports another end, then is over: only that end counts.
  slot3.code = ERR_ABORT;
  slot3.cancelled = true;
  slot3.end += 1s;
  tally.Fold(s);
  slot3.over = true;
  tally.Fold(s);
  tally.Fold(s);  // seen again
  EXPECT_EQ(tally.finished()[2].count("ERR_TIMEOUT"), 0u);
  EXPECT_EQ(tally.finished()[2].at("ERR_ABORT"), 1u);
  EXPECT_EQ(tally.duration_count(), 1u);
  EXPECT_DOUBLE_EQ(tally.duration_sum(), 13.0);

  // The next job passes after 3 s; its over-report falls between two samples
  // and the job after it has already started when the tally looks again.
  slot3 = SlotStatus{};
  slot3.started = true;
  slot3.start = test::ThreeSlotStation().slots[2].status.start + 60s;
  tally.Fold(s);
  EXPECT_EQ(tally.started()[2], 2u);
  slot3.finished = slot3.succeeded = true;
  slot3.code = SUCCESS;
  slot3.end = slot3.start + 3s;
  tally.Fold(s);
  slot3.finished = slot3.succeeded = false;
  slot3.start += 10s;
  tally.Fold(s);
  EXPECT_EQ(tally.started()[2], 3u);
  EXPECT_EQ(tally.finished()[2].at("SUCCESS"), 1u);
  EXPECT_EQ(tally.finished()[2].at("ERR_ABORT"), 1u);
  EXPECT_EQ(tally.duration_count(), 2u);
  EXPECT_EQ(tally.duration_counts()[0], 1u);  // 3 s: the first bucket
  EXPECT_EQ(tally.started()[0], 0u);          // the idle slot
}

// A pass whose flash was not read back stays a SUCCESS of torvane_jobs_total
// and is counted apart besides, once, when it is over; a failed job with the
// read-back off is no such pass.
TEST(MetricsText, PassesNotReadBackAreCountedApartAndStillAsSuccesses) {
  StationSnapshot s = test::ThreeSlotStation();
  SlotStatus& slot1 = s.slots[0].status;
  JobTally tally;
  int jobs = 0;
  auto finished = [&] {
    std::uint64_t n = 0;
    for (const auto& [result, count] : tally.finished()[0]) n += count;
    return n;
  };
  auto job = [&](bool read_back_off, ResultCode code) {
    slot1 = SlotStatus{};
    slot1.started = true;
    slot1.read_back_off = read_back_off;
    slot1.start = s.taken + std::chrono::minutes(++jobs);
    tally.Fold(s);
    slot1.finished = true;
    slot1.succeeded = code == SUCCESS;
    slot1.code = code;
    slot1.end = slot1.start + 30s;
    const std::uint64_t unread_before = tally.passes_not_read_back()[0];
    const std::uint64_t finished_before = finished();
    tally.Fold(s);
    EXPECT_EQ(tally.passes_not_read_back()[0], unread_before) << "another end may still come";
    slot1.over = true;
    tally.Fold(s);
    tally.Fold(s);  // seen again
    EXPECT_EQ(finished(), finished_before + 1);
  };
  job(true, SUCCESS);
  job(false, SUCCESS);
  job(true, ERR_TIMEOUT);
  job(true, SUCCESS);
  const std::string text = MetricsText(s, tally);
  for (const char* line : {"# TYPE torvane_passes_not_read_back_total counter",
                           R"(torvane_passes_not_read_back_total{slot="1"} 2)",
                           R"(torvane_passes_not_read_back_total{slot="2"} 0)",
                           R"(torvane_passes_not_read_back_total{slot="3"} 0)",
                           R"(torvane_jobs_total{result="SUCCESS",slot="1"} 3)",
                           R"(torvane_jobs_total{result="ERR_TIMEOUT",slot="1"} 1)"}) {
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace torvane
