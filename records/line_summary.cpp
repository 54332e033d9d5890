/*
 * Builds the line summary from a record store in two bulk reads: yield rows per station, slot,
 * platform and day over the seven UTC days, and up to kFailuresRead of the newest failed jobs. The
 * rows are folded into station, slot and line counts for today and the week. Slots with enough
 * jobs are ranked by failure rate, and the failures are grouped into runs of repeats. One further
 * query per station finds its newest job, whose recipe version is compared with the newest version
 * on that station's platform.
 */
#include "records/line_summary.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "platform/text.h"

namespace torvane {

namespace {

constexpr std::int64_t kDayMs = 86400000;

// The date part of the UTC time text, its first ten characters, which is how yield rows name their
// day.
std::string DayOf(std::int64_t ms) { return UtcTimeText(ms).substr(0, 10); }

// Higher failure rate first, then more failures; the rates compared as
// fractions, so that equal rates are equal.
bool FailsMore(const SlotFailureRate& a, const SlotFailureRate& b) {
  // Cross-multiplied so equal rates compare equal: 2 of 10 against 1 of 5 gives 2*5 = 1*10, then 2
  // failures beat 1, and remaining ties go by station, then slot ascending.
  const std::uint64_t left = a.failed * b.met;
  const std::uint64_t right = b.failed * a.met;
  if (left != right) return left > right;
  if (a.failed != b.failed) return a.failed > b.failed;
  return std::tie(a.station, a.slot) < std::tie(b.station, b.slot);
}

bool SameFailure(const JobRecord& a, const JobRecord& b) {
  return std::tie(a.station, a.slot, a.result_code, a.phase, a.cause) ==
         std::tie(b.station, b.slot, b.result_code, b.phase, b.cause);
}

// `failed` (newest first) as entries of a failure and its repeats, at most
// kLastFailureCount of them.
std::vector<FailureRepeats> GroupRepeats(std::vector<JobRecord> failed) {
  // `failed` is newest first, so joining a run moves its start back in time while `latest` stays
  // the newest failure. For one slot failing X, X, Y, X (newest first) this gives X with count 2,
  // then Y, then X with count 1.
  std::vector<FailureRepeats> entries;
  // Per slot, the entry its older failures may still repeat.
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> open;
  for (JobRecord& r : failed) {
    const auto key = std::make_pair(r.station, r.slot);
    const auto at = open.find(key);
    if (at != open.end() && SameFailure(entries[at->second].latest, r)) {
      ++entries[at->second].count;
      entries[at->second].first_started_ms = r.started_ms;
      continue;
    }
    // Another failure of the slot ends the run before it.
    if (entries.size() == kLastFailureCount) {
      // With the entries full no new one is added, and the slot's open run is closed so its older
      // failures cannot join an entry across this different failure.
      open.erase(key);
      continue;
    }
    open[key] = entries.size();
    const std::int64_t started = r.started_ms;
    entries.push_back({std::move(r), 1, started});
  }
  return entries;
}

}  // namespace

void JobCounts::Add(const YieldRow& row) {
  jobs += row.jobs;
  passed += row.passed;
  failed += row.failed;
  no_handset += row.no_handset;
  cancelled += row.cancelled;
}

bool ReadLineSummary(RecordStore& store, std::int64_t now_ms, LineSummary& out, std::string& error) {
  // Floors to UTC midnight even for negative times: now_ms = -1 gives (-1 + 86400000) % 86400000 =
  // 86399999, so today_ms = -86400000.
  const std::int64_t today_ms = now_ms - ((now_ms % kDayMs) + kDayMs) % kDayMs;
  RecordFilter week;
  // From midnight six days back up to the next midnight, so exactly kLineDays whole days.
  week.from_ms = today_ms - (kLineDays - 1) * kDayMs;
  week.to_ms = today_ms + kDayMs;
  week.yield_per_slot = true;
  RecordFilter failures;
  failures.outcome = JobOutcomeName(JobOutcome::kFailed);
  failures.limit = kFailuresRead;

  std::vector<YieldRow> rows;
  std::vector<JobRecord> failed;
  // Either read failing closes the store, as the header promises, so the next read reconnects.
  if (!store.Yield(week, rows, error) || !store.Query(failures, failed, error)) {
    if (error.empty()) error = store.Describe() + ": no answer";
    store.Close();
    return false;
  }

  LineSummary summary;
  summary.today = DayOf(today_ms);
  summary.first_day = DayOf(*week.from_ms);
  summary.read_ms = now_ms;
  std::map<std::string, StationSummary> stations;
  std::map<std::string, std::map<std::uint32_t, SlotSummary>> slots;
  std::map<std::string, std::set<std::string>> platforms;
  for (const YieldRow& row : rows) {
    const bool today = row.day == summary.today;
    StationSummary& station = stations[row.station];
    station.station = row.station;
    SlotSummary& slot = slots[row.station][row.slot];
    slot.slot = row.slot;
    platforms[row.station].insert(row.platform);
    // Each row adds to the week of its station, its slot and the line; today's rows also add to
    // the three today counts.
    for (JobCounts* counts : {&station.week, &slot.week, &summary.line_week}) counts->Add(row);
    if (today) {
      for (JobCounts* counts : {&station.today, &slot.today, &summary.line_today}) counts->Add(row);
    }
  }
  // std::map iteration gives stations in name order and slots in number order.
  for (auto& [name, station] : stations) {
    station.platforms.assign(platforms[name].begin(), platforms[name].end());
    for (auto& [number, slot] : slots[name]) {
      if (slot.week.met() >= kMinJobsToRank && slot.week.failed > 0) {
        summary.worst_slots.push_back({name, number, slot.week.met(), slot.week.failed});
      }
      station.slots.push_back(slot);
    }
    summary.stations.push_back(std::move(station));
  }
  // The recipe each station runs: its newest job's, read by the station's
  // index; the newest version per platform among them.
  std::map<std::string, std::int64_t> newest;
  for (StationSummary& station : summary.stations) {
    RecordFilter latest;
    latest.station = station.station;
    latest.limit = 1;
    std::vector<JobRecord> job;
    if (!store.Query(latest, job, error)) {
      if (error.empty()) error = store.Describe() + ": no answer";
      store.Close();
      return false;
    }
    if (job.empty()) continue;
    station.latest_platform = job.front().platform;
    station.recipe_name = job.front().recipe_name;
    // A job without a recipe name counts as version 0, as does a named recipe with no version
    // stored.
    station.recipe_version = station.recipe_name.empty() ? 0 : job.front().recipe_version.value_or(0);
    // A platform first seen here starts at 0 in the map.
    std::int64_t& top = newest[station.latest_platform];
    top = std::max(top, station.recipe_version);
  }
  // A second pass, because the newest version per platform is known only after every station's
  // newest job was read.
  for (StationSummary& station : summary.stations) station.newest_version = newest[station.latest_platform];
  std::sort(summary.worst_slots.begin(), summary.worst_slots.end(), FailsMore);
  if (summary.worst_slots.size() > kWorstSlotCount) summary.worst_slots.resize(kWorstSlotCount);
  summary.last_failures = GroupRepeats(std::move(failed));
  out = std::move(summary);
  return true;
}

}  // namespace torvane
