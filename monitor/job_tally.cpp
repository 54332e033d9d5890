#include "monitor/job_tally.h"

#include <algorithm>

namespace torvane {

std::string JobResultName(const SlotStatus& status) { return ResultCodeSymbol(status.code); }

void JobTally::Fold(const StationSnapshot& snapshot) {
  const std::size_t n = snapshot.slots.size();
  if (started_.size() < n) {
    started_.resize(n);
    last_start_.resize(n);
    seen_.resize(n);
    finished_.resize(n);
    passes_not_read_back_.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const SlotStatus& s = snapshot.slots[i].status;
    if (!s.started) continue;
    Seen& seen = seen_[i];
    if (s.start != last_start_[i]) {
      // A new job: the last one is over whether or not its end was seen
      // with the job-over report (sampled in between).
      if (seen.ended && !seen.counted) Add(i, seen);
      seen = {};
      last_start_[i] = s.start;
      ++started_[i];
    }
    if (!s.finished || seen.counted) continue;
    seen.ended = true;
    seen.result = JobResultName(s);
    seen.not_read_back = s.passed_without_read_back();
    seen.seconds = std::chrono::duration<double>(s.end - s.start).count();
    // Only once no more ends can come is the result the job's: counters
    // never go down.
    if (s.over) Add(i, seen);
  }
}

void JobTally::Add(std::size_t slot, Seen& job) {
  job.counted = true;
  ++finished_[slot][job.result];
  if (job.not_read_back) ++passes_not_read_back_[slot];
  const auto bucket = std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), job.seconds);
  ++duration_counts_[static_cast<std::size_t>(bucket - kDurationBuckets.begin())];
  duration_sum_ += job.seconds;
}

std::uint64_t JobTally::duration_count() const {
  std::uint64_t total = 0;
  for (std::uint64_t c : duration_counts_) total += c;
  return total;
}

}  // namespace torvane
