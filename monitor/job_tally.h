#pragma once
// The counters of finished jobs, built from successive snapshots of the
// slot model. A job is known by its slot and its start time and counted
// once, by its result, when it is over (SlotStatus::over: no later end report
// can change it) or, if the sampler missed that moment, when the slot's next
// job starts. Counters only ever go up, as Prometheus requires.
//
// A slot shows a job's end until its next job starts, which in a loop is a
// second later at least and at a station a jig poll later: folding a
// snapshot every fraction of that sees every job.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitor/station_snapshot.h"

namespace torvane {

class JobTally {
 public:
  // Upper bounds of the job duration histogram's buckets, in seconds.
  static constexpr std::array<double, 9> kDurationBuckets{5, 10, 20, 30, 60, 120, 300, 600, 1800};

  void Fold(const StationSnapshot& snapshot);

  // Jobs started, per slot index.
  const std::vector<std::uint64_t>& started() const { return started_; }
  // Finished jobs per slot index and result name ("SUCCESS", "ERR_PING_TIMEOUT").
  const std::vector<std::map<std::string, std::uint64_t>>& finished() const { return finished_; }
  // Of the passes per slot index, those that programmed the flash without
  // reading it back.
  const std::vector<std::uint64_t>& passes_not_read_back() const { return passes_not_read_back_; }
  // Over all slots: finished jobs per bucket (not cumulative; the last one
  // past the last bound), and the sum of their durations.
  const std::array<std::uint64_t, kDurationBuckets.size() + 1>& duration_counts() const { return duration_counts_; }
  double duration_sum() const { return duration_sum_; }
  std::uint64_t duration_count() const;

 private:
  // The current job of a slot as the snapshots showed it.
  struct Seen {
    bool ended = false;
    bool counted = false;
    std::string result;
    bool not_read_back = false;
    double seconds = 0;
  };
  void Add(std::size_t slot, Seen& job);

  std::vector<std::uint64_t> started_;
  std::vector<SlotStatus::Clock::time_point> last_start_;
  std::vector<Seen> seen_;
  std::vector<std::map<std::string, std::uint64_t>> finished_;
  std::vector<std::uint64_t> passes_not_read_back_;
  std::array<std::uint64_t, kDurationBuckets.size() + 1> duration_counts_{};
  double duration_sum_ = 0;
};

// The result name of a slot's finished job, as the CLI's JSON names it.
std::string JobResultName(const SlotStatus& status);

}  // namespace torvane
