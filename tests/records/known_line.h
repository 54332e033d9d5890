#pragma once
// A line of three stations whose job records over the seven days up to
// 2024-03-14 (UTC), or another day, are known, for the line summary and the
// line view.
//
//   station  slot  when              passed failed other
//   A        1     today                9      1    1 cancelled (after the failure)
//   A        1     3 days ago           5
//   A        1     yesterday 23:59:59.999  1
//   A        2     today                4           1 without handset
//   A        2     3 days ago           6      4
//   A        2     2024-03-08 00:00     1                (the week's first moment)
//   A        2     2024-03-07 23:59:59.999     1         (before the week)
//   B        1     2 days ago           4      5          (9 met: too few to rank)
//   B        2     yesterday           12
//   B        3     today                8      2
//   B        4     5 days ago          16      4          (platform "Other")
//   C        1-3   4 days ago        9 each  1 each
//
// Station A's name is the caller's, so that a test can make it hostile.

#include <cstdint>
#include <string>
#include <vector>

#include "image/result_code.h"
#include "job/job_recorder.h"

namespace torvane::test {

inline constexpr std::int64_t kKnownLineToday = 1710374400000;  // 2024-03-14T00:00:00Z
inline constexpr std::int64_t kKnownLineNow = kKnownLineToday + 15 * 3600000;
inline constexpr std::int64_t kHourMs = 3600000;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;

class KnownLine {
 public:
  // `today_ms`: the first millisecond of "today" (UTC).
  explicit KnownLine(const std::string& station_a = "A", std::int64_t today_ms = kKnownLineToday) {
    const std::int64_t t0 = today_ms;
    // The jobs of a batch start a minute apart.
    Jobs(station_a, 1, JobOutcome::kPassed, 9, t0 + kHourMs);
    Jobs(station_a, 1, JobOutcome::kFailed, 1, t0 + 2 * kHourMs, "connect", "no answer to the ping in 30 s");
    Jobs(station_a, 1, JobOutcome::kCancelled, 1, t0 + 3 * kHourMs);
    Jobs(station_a, 1, JobOutcome::kPassed, 5, t0 - 3 * kDayMs);
    Jobs(station_a, 1, JobOutcome::kPassed, 1, t0 - 1);
    Jobs(station_a, 2, JobOutcome::kPassed, 4, t0 + kHourMs);
    Jobs(station_a, 2, JobOutcome::kNoHandset, 1, t0 + 5 * kHourMs);
    Jobs(station_a, 2, JobOutcome::kPassed, 6, t0 - 3 * kDayMs);
    Jobs(station_a, 2, JobOutcome::kFailed, 4, t0 - 3 * kDayMs + kHourMs, "read-back", "CRC differs in sector 3",
         ERR_CRC);
    Jobs(station_a, 2, JobOutcome::kPassed, 1, t0 - 6 * kDayMs);
    Jobs(station_a, 2, JobOutcome::kFailed, 1, t0 - 6 * kDayMs - 1, "programming", "before the week");
    Jobs("B", 1, JobOutcome::kPassed, 4, t0 - 2 * kDayMs);
    Jobs("B", 1, JobOutcome::kFailed, 5, t0 - 2 * kDayMs + kHourMs, "loaders", "Giving up on SendData");
    Jobs("B", 2, JobOutcome::kPassed, 12, t0 - kDayMs);
    Jobs("B", 3, JobOutcome::kPassed, 8, t0 + kHourMs);
    Jobs("B", 3, JobOutcome::kFailed, 2, t0 + 4 * kHourMs, "programming", "handset <gone>");
    Jobs("B", 4, JobOutcome::kPassed, 16, t0 - 5 * kDayMs, {}, {}, 0, "Other");
    Jobs("B", 4, JobOutcome::kFailed, 4, t0 - 5 * kDayMs + kHourMs, "connect", "no answer", ERR_TIMEOUT, "Other");
    for (std::uint32_t slot = 1; slot <= 3; ++slot) {
      Jobs("C", slot, JobOutcome::kPassed, 9, t0 - 4 * kDayMs);
      Jobs("C", slot, JobOutcome::kFailed, 1, t0 - 4 * kDayMs + kHourMs, "verify", "mismatch");
    }
  }

  const std::vector<JobRecord>& records() const { return records_; }

 private:
  void Jobs(const std::string& station, std::uint32_t slot, JobOutcome outcome, int count, std::int64_t first_ms,
            const std::string& phase = {}, const std::string& cause = {}, std::uint32_t code = ERR_TIMEOUT,
            const std::string& platform = "Tessel") {
    for (int i = 0; i < count; ++i) {
      JobRecord r;
      r.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + records_.size());
      r.station = station;
      r.slot = slot;
      r.com_number = slot + 4;
      r.device = "/dev/ttyUSB" + std::to_string(slot - 1);
      r.platform = platform;
      r.model = platform;
      r.started_ms = first_ms + i * 60000;
      r.ended_ms = r.started_ms + 45000;
      r.outcome = outcome;
      r.result_code = outcome == JobOutcome::kPassed ? 0 : outcome == JobOutcome::kCancelled ? ERR_ABORT : code;
      r.result_name = ResultCodeSymbol(r.result_code);
      r.boot_rom_version = outcome == JobOutcome::kNoHandset ? "" : "V2.1";
      if (outcome == JobOutcome::kFailed) {
        r.phase = phase;
        r.cause = cause + " #" + std::to_string(i + 1);
      }
      records_.push_back(std::move(r));
    }
  }

  std::vector<JobRecord> records_;
};

}  // namespace torvane::test
