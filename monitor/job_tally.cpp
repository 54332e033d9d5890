#include "monitor/job_tally.h"

#include <algorithm>

namespace torvane {

std::string JobResultName(const SlotStatus& status) { return ResultCodeSymbol(status.code); }

void JobTally::Fold(const StationSnapshot& snapshot) {
  const std::size_t n = snapshot.slots.size();
  if (started_.size() < n) {
    started_.resize(n);
    last_start_.resize(n);
    last_end_.resize(n);
    finished_.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const SlotStatus& s = snapshot.slots[i].status;
    if (!s.started) continue;
    if (s.start != last_start_[i]) {
      last_start_[i] = s.start;
      ++started_[i];
    }
    if (!s.finished) continue;
    Counted job{true, s.start, JobResultName(s), std::chrono::duration<double>(s.end - s.start).count()};
    Counted& last = last_end_[i];
    if (last.counted && last.start == job.start) {
      if (last.result == job.result && last.seconds == job.seconds) continue;
      // The same job ended again: its last end is the one that counts.
      Add(i, last, -1);
    }
    Add(i, job, +1);
    last = job;
  }
}

void JobTally::Add(std::size_t slot, const Counted& job, int sign) {
  auto bump = [sign](std::uint64_t& count) { count = sign > 0 ? count + 1 : (count > 0 ? count - 1 : 0); };
  bump(finished_[slot][job.result]);
  const auto bucket = std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), job.seconds);
  bump(duration_counts_[static_cast<std::size_t>(bucket - kDurationBuckets.begin())]);
  duration_sum_ += sign * job.seconds;
}

std::uint64_t JobTally::duration_count() const {
  std::uint64_t total = 0;
  for (std::uint64_t c : duration_counts_) total += c;
  return total;
}

}  // namespace torvane
