// Many download jobs through the station's own workers against simulated
// handsets with random faults, several ports at once. A job may fail in any
// way the faults provoke; what must never happen is a FALSE SUCCESS: a job
// that ends SUCCESS while the handset's flash differs from the image. The
// exit status is non-zero when one happened (or a job never ended).
//
// Every job gets a fresh handset (fault occurrences count over a handset's
// life, and a fresh one starts with an erased flash) on a new
// pseudo-terminal; the slot's device is a symbolic link that is pointed at
// the new terminal, as a by-id name survives re-plugging a real handset.
// A job's faults follow from the seed and the job's number alone (the image
// from the seed and --kb), so a job can be run again on its own with the same
// --seed and --kb, --first set to its number and --jobs 1.
//
//   soak_bench [--jobs N] [--seed S] [--first J] [--ports P] [--kb K]
//              [--no-verify-after] [--fault TEXT]... [--trace]
//
// --fault replaces the random faults: every job gets exactly the given ones
// ("none" for none); --trace shows the jobs' log lines.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/result_code.h"
#include "image/sample_image.h"
#include "job/job_recorder.h"
#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "platform/console_sink.h"
#include "sim/fault_plan.h"
#include "sim/sim_handset.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kFirstCom = 5;
constexpr const char* kPlatform = "Tessel_M1";
constexpr int kFamily = 0;  // the family the model table gives the platform
constexpr std::uint32_t kImageSpan = 1u << 20;
constexpr std::uint32_t kHandoverBaud = 115200;  // the flash loader's rate when it starts
constexpr std::uint32_t kFastBaud = 921600;
// Only a hang reaches these.
constexpr auto kJobDeadline = std::chrono::minutes(3);
constexpr auto kStopDeadline = std::chrono::minutes(1);
constexpr std::uint32_t kFalseSuccessesListed = 20;

// Faults whose effects end within moments. Lost answers, silence and
// unplugging cost a full command time-out each and would make the run
// measure time-outs rather than jobs.
const char* const kFaults[] = {
    "error:TXDT@{n}",   "error:OPEN@{n}", "error:CLOS@{n}", "error:SETP@{n}", "bad-crc:TXDT@{n}",
    "bad-crc:VRFY@{n}", "msg:TXDT@{n}",   "dump:CLOS@{n}",  "nack:data@{n}",  "bad-crc:info@{n}",
    "error:VRFY@{n}",   "astray:TXDT@{n}",
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Results come from the job records; the log lines are shown only with
// --trace, each with the milliseconds since the run began.
class QuietConsole : public torvane::QuietConsoleSink {
 public:
  explicit QuietConsole(bool trace) : trace_(trace) {}
  void SendLogLine(torvane::JobRef slot, std::string_view text) override {
    if (!trace_) return;
    const double ms = Seconds(Clock::now() - start_) * 1e3;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "%9.1f COM%u %.*s%s", ms, kFirstCom + slot.slot_index, static_cast<int>(text.size()), text.data(),
                 text.empty() || text.back() != '\n' ? "\n" : "");
  }

 private:
  const bool trace_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
};

// The result of each slot's last job, from the record the worker submits
// before it counts the job finished.
class LastResults : public torvane::JobRecorder {
 public:
  explicit LastResults(std::size_t slots) : results_(slots, torvane::ERR_UNKNOWN) {}
  void Submit(torvane::JobRecord record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.at(record.slot - 1) = record.result_code;
  }
  torvane::ResultCode Last(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.at(slot);
  }

 private:
  std::mutex mutex_;
  std::vector<torvane::ResultCode> results_;
};

struct Options {
  std::uint32_t jobs = 10000;
  std::uint32_t seed = 0;
  bool seed_given = false;
  std::uint32_t first = 0;
  std::uint32_t ports = 8;
  std::uint32_t kb = 32;
  bool verify_after = true;
  bool trace = false;
  std::vector<std::string> faults;  // when set, every job's faults
};

struct JobPlan {
  std::vector<std::string> faults;
  // The rate after the hand-over. The line is not paced, so a change of rate
  // costs only the loader's settling wait; one job in ten still takes it.
  std::uint32_t baud = kHandoverBaud;
};

// A job's faults: about a fifth of the jobs run clean, about a third get a
// flipped bit inside the image (sometimes with another fault), the rest one
// or two of the other faults.
std::vector<std::string> DrawFaults(const Options& o, const torvane::SampleImage& image, std::mt19937& rng) {
  if (!o.faults.empty()) return o.faults == std::vector<std::string>{"none"} ? std::vector<std::string>{} : o.faults;
  auto other = [&] {
    std::string text = kFaults[rng() % (sizeof kFaults / sizeof kFaults[0])];
    const std::string n = std::to_string(1 + rng() % 3) + (rng() % 4 == 0 ? "+" : "");
    text.replace(text.find("{n}"), 3, n);
    return text;
  };
  std::vector<std::string> faults;
  const std::uint32_t kind = rng() % 100;
  if (kind < 20) return faults;
  if (kind < 55) {
    const torvane::MemRegion& r = image.regions[rng() % image.regions.size()];
    char text[32];
    const auto address = static_cast<unsigned>(r.start + rng() % (r.end - r.start + 1));
    std::snprintf(text, sizeof text, "flip-bit=0x%x", address);
    faults.push_back(text);
    if (rng() % 3 == 0) faults.push_back(other());
    return faults;
  }
  faults.push_back(other());
  if (rng() % 2 == 0) faults.push_back(other());
  return faults;
}

JobPlan PlanJob(const Options& o, const torvane::SampleImage& image, std::uint32_t job) {
  std::seed_seq seq{o.seed, job};
  std::mt19937 rng(seq);
  JobPlan plan;
  plan.faults = DrawFaults(o, image, rng);
  if (rng() % 10 == 0) plan.baud = kFastBaud;
  return plan;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : " ") + t;
  return out.empty() ? "none" : out;
}

struct Tally {
  std::mutex mutex;
  std::uint32_t run = 0;
  std::uint32_t successes = 0;
  std::map<torvane::ResultCode, std::uint32_t> failures;
  std::uint32_t false_successes = 0;
  std::uint32_t hung = 0;
  std::uint32_t flip_jobs = 0;      // jobs with a flip-bit fault
  std::uint32_t flips = 0;          // ... whose flash held the flipped bit at the end
  std::uint32_t flips_caught = 0;   // ... of those, the jobs that ended ERR_VERIFY_DIFFERENCE
  std::uint32_t setup_errors = 0;
};

bool FlashMatches(const torvane::sim::SimHandset& handset, const torvane::SampleImage& image) {
  for (const torvane::MemRegion& r : image.regions) {
    const std::vector<std::uint8_t> flash = handset.ReadFlash(r.start, r.end - r.start + 1);
    if (!std::equal(flash.begin(), flash.end(), image.flat.begin() + r.start)) return false;
  }
  return true;
}

// The handset flips bit 0 of the byte; the sector's closing must have come
// after its data, so the byte is the image's with that bit changed.
bool Flipped(const torvane::sim::SimHandset& handset, const torvane::SampleImage& image, std::uint32_t address) {
  if (address >= image.flat.size()) return false;
  return handset.ReadFlash(address, 1)[0] == (image.flat[address] ^ 1u);
}

// One port's jobs, one after the other, until the shared job counter runs out.
class PortRunner {
 public:
  PortRunner(const Options& o, const torvane::SampleImage& image, const std::string& dir, std::uint32_t slot,
             LastResults& results, Tally& tally, std::atomic<std::uint32_t>& next)
      : o_(o), image_(image), dir_(dir), slot_(slot), results_(results), tally_(tally), next_(next) {}

  // The stable name the slot opens.
  std::string LinkPath() const { return dir_ + "handset" + std::to_string(kFirstCom + slot_); }

  // Starts a handset with `faults` and points the slot's link at it.
  bool StartHandset(const std::vector<std::string>& faults, std::string* error) {
    handset_.reset();
    torvane::sim::HandsetConfig config;
    config.com_number = static_cast<int>(kFirstCom + slot_);
    config.family = kFamily;
    config.types_dir = dir_;
    config.pacing = false;
    flip_address_.reset();
    for (const std::string& text : faults) {
      torvane::sim::FaultSpec fault;
      if (!torvane::sim::ParseFault(text, &fault, error)) return false;
      if (fault.kind == torvane::sim::FaultKind::kFlipBit) flip_address_ = fault.value;
      config.faults.push_back(fault);
    }
    handset_ = torvane::sim::SimHandset::Start(config, error);
    if (!handset_) return false;
    const std::string fresh = LinkPath() + ".new";
    std::error_code ec;
    fs::remove(fresh, ec);
    fs::create_symlink(handset_->SlavePath(), fresh, ec);
    if (!ec) fs::rename(fresh, LinkPath(), ec);
    if (ec) *error = LinkPath() + ": " + ec.message();
    return !ec;
  }

  void Run(torvane::Station& station) {
    torvane::CTorvaneThread& worker = station.worker(slot_);
    for (;;) {
      const std::uint32_t n = next_.fetch_add(1);
      if (n >= o_.jobs) break;
      const std::uint32_t job = o_.first + n;
      const JobPlan plan = PlanJob(o_, image_, job);
      const std::vector<std::string>& faults = plan.faults;
      std::string error;
      if (!StartHandset(faults, &error)) {
        std::fprintf(stderr, "job %u: handset did not start: %s\n", job, error.c_str());
        std::lock_guard<std::mutex> lock(tally_.mutex);
        ++tally_.setup_errors;
        break;
      }
      worker.SetBaudRate(plan.baud);
      const std::uint32_t finished = worker.jobs_finished();
      worker.Start();
      if (!worker.WaitForJobsFinished(finished + 1, kJobDeadline)) {
        worker.RequestStop();
        std::fprintf(stderr, "job %u on COM%u (faults: %s) did not end; stopped\n", job, kFirstCom + slot_,
                     Joined(faults).c_str());
        {
          std::lock_guard<std::mutex> lock(tally_.mutex);
          ++tally_.hung;
        }
        if (!worker.WaitForJobsFinished(finished + 1, kStopDeadline)) break;  // the worker is lost
        continue;
      }
      Count(job, faults, results_.Last(slot_));
    }
    handset_.reset();
  }

 private:
  void Count(std::uint32_t job, const std::vector<std::string>& faults, torvane::ResultCode rc) {
    const bool flipped = flip_address_ && Flipped(*handset_, image_, *flip_address_);
    const bool matches = rc != torvane::SUCCESS || FlashMatches(*handset_, image_);
    std::lock_guard<std::mutex> lock(tally_.mutex);
    ++tally_.run;
    if (rc == torvane::SUCCESS) {
      ++tally_.successes;
    } else {
      ++tally_.failures[rc];
    }
    if (flip_address_) ++tally_.flip_jobs;
    if (flipped) {
      ++tally_.flips;
      if (rc == torvane::ERR_VERIFY_DIFFERENCE) ++tally_.flips_caught;
    }
    if (!matches && ++tally_.false_successes <= kFalseSuccessesListed) {
      std::printf("FALSE SUCCESS: job %u on COM%u, faults: %s\n", job, kFirstCom + slot_, Joined(faults).c_str());
    }
    if (tally_.run % 1000 == 0) {
      std::printf("... %u jobs\n", tally_.run);
      std::fflush(stdout);
    }
  }

  const Options& o_;
  const torvane::SampleImage& image_;
  const std::string& dir_;
  const std::uint32_t slot_;
  LastResults& results_;
  Tally& tally_;
  std::atomic<std::uint32_t>& next_;
  std::unique_ptr<torvane::sim::SimHandset> handset_;
  std::optional<std::uint32_t> flip_address_;  // of the running handset's flip-bit fault
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto number = [&] { return static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0)); };
    if (arg == "--jobs" && has_value) {
      o.jobs = number();
    } else if (arg == "--seed" && has_value) {
      o.seed = number();
      o.seed_given = true;
    } else if (arg == "--first" && has_value) {
      o.first = number();
    } else if (arg == "--ports" && has_value) {
      o.ports = number();
    } else if (arg == "--kb" && has_value) {
      o.kb = number();
    } else if (arg == "--fault" && has_value) {
      o.faults.push_back(argv[++i]);
    } else if (arg == "--trace") {
      o.trace = true;
    } else if (arg == "--no-verify-after") {
      o.verify_after = false;
    } else {
      std::fprintf(stderr,
                   "usage: soak_bench [--jobs N] [--seed S] [--first J] [--ports P] [--kb K]"
                   " [--no-verify-after] [--fault TEXT]... [--trace]\n");
      return false;
    }
  }
  if (!o.seed_given) o.seed = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
  o.ports = std::clamp<std::uint32_t>(o.ports, 1, torvane::kSlotCount);
  o.kb = std::clamp<std::uint32_t>(o.kb, 8, kImageSpan >> 11);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  std::printf("seed %u; %u jobs from job %u on %u ports, %u KB image, read-back after programming %s\n", o.seed,
              o.jobs, o.first, o.ports, o.kb, o.verify_after ? "on" : "OFF");
  std::fflush(stdout);

  const fs::path dir_path = fs::temp_directory_path() / ("torvane-soakbench-" + std::to_string(getpid()));
  fs::create_directories(dir_path);
  for (const auto& e : fs::directory_iterator(TORVANE_DATA_DIR)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), dir_path / e.path().filename());
  }
  const std::string dir = dir_path.string() + "/";

  torvane::SampleImageOptions image_options;
  image_options.total_bytes = o.kb << 10;
  image_options.seed = o.seed;
  image_options.span = kImageSpan;
  const torvane::SampleImage image = torvane::MakeSampleImage(image_options);
  std::ofstream(dir + "soak.s3", std::ios::binary) << image.srecords;

  QuietConsole console(o.trace);
  LastResults results(o.ports);
  Tally tally;
  std::atomic<std::uint32_t> next{0};
  std::vector<std::unique_ptr<PortRunner>> runners;
  double wall = 0;
  {
    // The links must exist before the load: it checks that no two slots
    // share a device.
    torvane::StationRequest request;
    request.program_dir = dir;
    request.platform = kPlatform;
    request.image = dir + "soak.s3";
    request.options.log_enabled = false;
    request.options.verify_after = o.verify_after;
    request.workers.console = &console;
    request.workers.recorder = &results;
    request.workers.station_name = "soak";
    bool ready = true;
    for (std::uint32_t slot = 0; slot < o.ports; ++slot) {
      auto runner = std::make_unique<PortRunner>(o, image, dir, slot, results, tally, next);
      std::string error;
      if (!runner->StartHandset({}, &error)) {
        std::fprintf(stderr, "handset for COM%u: %s\n", kFirstCom + slot, error.c_str());
        ready = false;
        break;
      }
      request.workers.ports.push_back({kFirstCom + slot, runner->LinkPath()});
      runners.push_back(std::move(runner));
    }
    torvane::StationLoad load;
    if (ready) load = torvane::LoadStation(request);
    if (!ready || !load.result.ok()) {
      std::fprintf(stderr, "station set-up failed: %s %s\n", load.result.operator_text.c_str(),
                   load.result.cause.c_str());
      fs::remove_all(dir_path);
      return 2;
    }
    torvane::Station& station = *load.station;
    std::printf("image: %llu bytes in %zu regions\n", static_cast<unsigned long long>(station.image_bytes()),
                image.regions.size());
    std::fflush(stdout);
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (auto& r : runners) threads.emplace_back([&r, &station] { r->Run(station); });
    for (std::thread& t : threads) t.join();
    wall = Seconds(Clock::now() - t0);
    station.Shutdown();
  }
  fs::remove_all(dir_path);

  std::printf("jobs run: %u\n", tally.run);
  std::printf("successes: %u\n", tally.successes);
  std::printf("failures by result code:\n");
  std::vector<std::pair<torvane::ResultCode, std::uint32_t>> failures(tally.failures.begin(), tally.failures.end());
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [code, count] : failures) {
    std::printf("  %-24s (%2u) %u\n", torvane::ResultCodeSymbol(code).c_str(), code, count);
  }
  std::printf("flip-bit: %u jobs; the flipped bit was in the flash after %u of them, %u of which ended"
              " ERR_VERIFY_DIFFERENCE\n",
              tally.flip_jobs, tally.flips, tally.flips_caught);
  if (tally.hung > 0 || tally.setup_errors > 0) {
    std::printf("jobs that did not end: %u; handsets that did not start: %u\n", tally.hung, tally.setup_errors);
  }
  std::printf("FALSE SUCCESSES: %u\n", tally.false_successes);
  std::printf("jobs per second: %.2f (%.1f s wall time, %u ports)\n", wall > 0 ? tally.run / wall : 0.0, wall,
              o.ports);
  std::printf("seed: %u\n", o.seed);
  return tally.false_successes > 0 || tally.hung > 0 || tally.setup_errors > 0 ? 1 : 0;
}
