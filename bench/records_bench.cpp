// Job records:
//   (a) eight ports running short jobs in a loop, with records written to
//       the station's SQLite file against the same jobs without records:
//       the time per round of eight jobs, and the ratio;
//   (b) a day's yield summary over 100,000 records in SQLite, against a
//       plain count of the whole table as the reference.
//
//   records_bench [--jobs N] [--job-ms N] [--records N]
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/job_step.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "loader/download_settings.h"
#include "platform/console_sink.h"
#include "records/record_writer.h"
#include "records/sqlite_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace torvane;

// A job of a fixed length: the worker's own work around it (port, log,
// record) is what the comparison sees.
class FixedJobStep : public JobStep {
 public:
  explicit FixedJobStep(std::chrono::milliseconds length) : length_(length) {}
  // In connect mode it only fills the worker's boot facts and returns at once. Every other mode
  // sleeps for the fixed length and then reports 65536 bytes sent, so a job costs the same wall
  // time with or without records, and any difference comes from the worker's own work.
  ResultCode RunJobStep(WorkerContext& worker, DownloadSettings&, JobMode mode) override {
    if (mode == JobMode::kConnect) {
      worker.facts.have_boot_info = true;
      worker.facts.boot_rom_version = 0x0201;
      worker.facts.flash_chips = "0x01/0x227e@0x00000000";
      return SUCCESS;
    }
    std::this_thread::sleep_for(length_);
    worker.AddBytesSent(65536);
    return SUCCESS;
  }

 private:
  std::chrono::milliseconds length_;
};

// A pseudo-terminal pair gives each worker port a real device path. `path` stays empty when
// openpty fails, and the destructor closes only the ends that were opened.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// Seconds for `jobs` rounds of a job on each of eight ports.
double RunRounds(const fs::path& dir, int jobs, std::chrono::milliseconds job_length, JobRecorder* recorder) {
  constexpr int kPorts = 8;
  std::vector<std::unique_ptr<Pty>> ptys;
  std::ofstream map(dir / "ports.map");
  map << "[Ports]\n";
  for (int i = 0; i < kPorts; ++i) {
    ptys.push_back(std::make_unique<Pty>());
    map << "COM" << (i + 1) << "=" << ptys.back()->path << "\n";
  }
  // Closing flushes the map to disk before any worker is created.
  map.close();
  DownloadSettings settings;
  settings.program_dir = dir.string() + "/";
  settings.log_enabled = true;
  WorkerSharedState shared;
  QuietConsoleSink console;
  std::vector<std::unique_ptr<FixedJobStep>> steps;
  std::vector<std::unique_ptr<CTorvaneThread>> workers;
  for (int i = 0; i < kPorts; ++i) {
    steps.push_back(std::make_unique<FixedJobStep>(job_length));
    WorkerServices services;
    services.shared = &shared;
    services.settings = &settings;
    services.job_step = steps.back().get();
    workers.push_back(std::make_unique<CTorvaneThread>(services));
    workers.back()->SetPort(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i));
    workers.back()->SetConsoleWindow(&console);
    workers.back()->SetRecorder(recorder, "bench");
    workers.back()->CreateThread();
  }
  const auto start = Clock::now();
  // All eight workers start before any is waited on, so the ports run side by side and a round
  // lasts as long as its slowest port.
  for (int round = 1; round <= jobs; ++round) {
    for (auto& w : workers) w->Start();
    // The count passed is cumulative. In round 3 each worker must have finished 3 jobs in total,
    // so rounds never overlap.
    for (auto& w : workers) w->WaitForJobsFinished(static_cast<std::uint32_t>(round), std::chrono::minutes(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& w : workers) w->Shutdown();
  return seconds;
}

void BenchRecordingOverhead(int jobs, int job_ms) {
  const fs::path dir = fs::temp_directory_path() / ("records-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto length = std::chrono::milliseconds(job_ms);
  // Alternating runs, best of three each, so that a neighbour's load on the
  // machine does not land on one side only.
  double without = 1e9, with = 1e9;
  // Summed over the three recorded runs, so with the defaults it should reach 3 × 50 × 8 = 1200.
  std::uint64_t delivered = 0;
  for (int run = 0; run < 3; ++run) {
    without = std::min(without, RunRounds(dir, jobs, length, nullptr));
    // Each run gets a fresh writer on the same database and spool files. Its delivery is awaited
    // only after RunRounds returns, so delivery after the last round is not in the timed figure.
    RecordWriter writer(std::make_unique<SqliteStore>((dir / "torvane-records.db").string()),
                        (dir / "torvane-records-spool.db").string());
    writer.Start();
    with = std::min(with, RunRounds(dir, jobs, length, &writer));
    writer.WaitDelivered(std::chrono::minutes(1));
    delivered += writer.delivered();
    writer.Stop();
  }
  // Per-round time is 1000 × seconds / jobs. For example, 10.5 s over 50 rounds gives 210 ms, and
  // a ratio of 1.02 prints as +2.00%.
  std::printf("(a) 8 ports x %d jobs of %d ms: %.1f ms per round without records, %.1f ms with; "
              "ratio %.4f (%+.2f%%), %llu records stored\n",
              jobs, job_ms, 1000 * without / jobs, 1000 * with / jobs, with / without, 100 * (with / without - 1),
              static_cast<unsigned long long>(delivered));
  fs::remove_all(dir);
}

void BenchYield(int count) {
  const fs::path dir = fs::temp_directory_path() / ("records-yield-" + std::to_string(getpid()));
  fs::create_directories(dir);
  SqliteStore store((dir / "records.db").string());
  std::string error;
  if (!store.Open(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return;
  }
  // Thirty days of eight stations with eight slots each.
  constexpr std::int64_t kDay = 86400000;
  const std::int64_t first_day = 1767225600000;  // 2026-01-01 UTC
  std::vector<JobRecord> batch;
  // Station cycles every record, slot changes every 8 records through 1..8, and platform is
  // "Tessel" for two of every three. Every 20th record gets a nonzero result code.
  for (int i = 0; i < count; ++i) {
    JobRecord r;
    r.uuid = NewRecordUuid();
    r.station = "st-" + std::to_string(i % 8);
    r.slot = static_cast<std::uint32_t>(i / 8 % 8 + 1);
    r.platform = i % 3 ? "Tessel" : "Marl";
    // The spacing is 30 days divided by count. With 100000 records that is 2592000000 / 100000 =
    // 25920 ms, so the records fill exactly thirty days.
    r.started_ms = first_day + static_cast<std::int64_t>(i) * (30 * kDay / count);
    r.ended_ms = r.started_ms + 60000;
    r.result_code = i % 20 == 0 ? 23 : 0;
    r.result_name = r.result_code ? "ERR_CRC" : "SUCCESS";
    batch.push_back(std::move(r));
    // Records go in by 5000 per Insert, and the final call stores the remainder. When count is a
    // multiple of 5000, that last batch is empty.
    if (batch.size() == 5000) {
      store.Insert(batch, error);
      batch.clear();
    }
  }
  store.Insert(batch, error);
  RecordFilter day;
  // This filter selects day 16. At 25920 ms spacing, about 86400000 / 25920 ≈ 3333 records fall in
  // it.
  day.from_ms = first_day + 15 * kDay;
  day.to_ms = first_day + 16 * kDay;
  // Each figure is the best of five timings in milliseconds, so a single slow pass from the
  // machine does not set it.
  auto time = [](auto&& f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      f();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
  };
  std::vector<YieldRow> rows;
  const double yield_ms = time([&] {
    // Clearing first leaves rows holding just the last pass's summary.
    rows.clear();
    store.Yield(day, rows, error);
  });
  const double count_ms = time([&] { store.Count(); });
  std::uint64_t jobs = 0;
  for (const YieldRow& r : rows) jobs += r.jobs;
  std::printf("(b) %d records: a day's yield summary (%zu rows, %llu jobs) %.2f ms; a count of the whole table "
              "%.2f ms; ratio %.2f\n",
              count, rows.size(), static_cast<unsigned long long>(jobs), yield_ms, count_ms, yield_ms / count_ms);
  store.Close();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 50, job_ms = 200, records = 100000;
  // Flags are read in name/value pairs. An unknown name skips its value too, and a last name with
  // no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--jobs") == 0) jobs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--job-ms") == 0) job_ms = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(argv[i + 1]);
  }
  BenchRecordingOverhead(jobs, job_ms);
  BenchYield(records);
  return 0;
}
