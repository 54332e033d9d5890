#pragma once
// The line at a glance, from the job records its stations share: the yield of
// every station and slot today and over the last seven days, the slots that
// fail most, and the newest failures with their causes. Days are UTC days,
// as the records' yield summary counts them, so the figures match what
// `torvane-cli records yield` prints for the same days.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/job_recorder.h"
#include "records/record_store.h"

namespace torvane {

// Today and the six days before it.
inline constexpr int kLineDays = 7;
// A slot ranks among the worst only once this many of its jobs in the seven
// days met a handset: one failure in a slot's first three jobs says little.
inline constexpr std::uint64_t kMinJobsToRank = 10;
inline constexpr std::size_t kWorstSlotCount = 5;
inline constexpr std::uint32_t kLastFailureCount = 10;
// The newest failures read to fill those entries: a slot that fails again
// and again makes one entry of its repeats, however many of these they are.
inline constexpr std::uint32_t kFailuresRead = 500;

// Jobs counted as the yield summary counts them: those that met a handset
// passed or failed, and the yield is theirs.
struct JobCounts {
  std::uint64_t jobs = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t no_handset = 0;
  std::uint64_t cancelled = 0;

  void Add(const YieldRow& row);
  std::uint64_t met() const { return passed + failed; }
};

struct SlotSummary {
  std::uint32_t slot = 0;  // 1-based, as the station counts
  JobCounts today;
  JobCounts week;
};

struct StationSummary {
  std::string station;
  // The platforms its jobs of the seven days ran, by name.
  std::vector<std::string> platforms;
  JobCounts today;
  JobCounts week;
  std::vector<SlotSummary> slots;  // by slot number
  // Its newest job: the platform it ran and the line recipe it ran under
  // (an empty name: none).
  std::string latest_platform;
  std::string recipe_name;
  std::int64_t recipe_version = 0;
  // The newest recipe version a newest job of any station ran on the same
  // platform; the station runs an older one when its own is below it.
  std::int64_t newest_version = 0;
  bool without_recipe() const { return recipe_name.empty(); }
  bool older_recipe() const { return !recipe_name.empty() && recipe_version < newest_version; }
};

// A slot's seven days, for the ranking: `failed` of `met` jobs failed.
struct SlotFailureRate {
  std::string station;
  std::uint32_t slot = 0;
  std::uint64_t met = 0;
  std::uint64_t failed = 0;
};

// A failure and its repeats: the failures of one slot before it with the
// same result, phase and cause, no other failure of that slot between them.
struct FailureRepeats {
  JobRecord latest;
  std::uint32_t count = 1;
  std::int64_t first_started_ms = 0;  // the oldest repeat's start
};

struct LineSummary {
  std::string today;      // "YYYY-MM-DD"
  std::string first_day;  // the first of the kLineDays days
  std::int64_t read_ms = 0;  // the time the summary was read for (UTC ms)
  JobCounts line_today;
  JobCounts line_week;
  std::vector<StationSummary> stations;  // by name
  // Slots of at least kMinJobsToRank jobs with a failure among them, the
  // highest failure rate first (then the most failures), at most
  // kWorstSlotCount.
  std::vector<SlotFailureRate> worst_slots;
  // Jobs that met a handset and failed, newest first, each with its
  // repeats, at most kLastFailureCount entries, from any day.
  std::vector<FailureRepeats> last_failures;
};

// Reads the summary as of `now_ms` (UTC ms) through the store's own queries
// (two statements, and one more per station for its newest job). False with `error` set when the store did not answer;
// the store is then closed, so that the next read connects afresh.
bool ReadLineSummary(RecordStore& store, std::int64_t now_ms, LineSummary& out, std::string& error);

}  // namespace torvane
