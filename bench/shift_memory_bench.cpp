// Whether torvane-cli's memory levels off over a shift. torvane-cli runs
// `flash --loop` on simulated handsets (torvane-sim, a process of its own,
// unpaced, with a small image, so that jobs are many) twice: once with job
// records in an SQLite store and --metrics scraped (/metrics, /api/slots and
// / every --scrape-ms), once with neither (the reference). What a shift
// costs in memory depends on the number of jobs and scrapes, not on the wall
// time, so a run of a few minutes stands for hours of a paced line.
//
// The program's memory is sampled every --sample-ms: VmRSS and the private
// dirty pages (heap, thread arenas and stacks; /proc/PID/smaps_rollup).
// The runs are cut into windows of --window-jobs finished jobs; for each
// window both runs' private dirty memory at its end and its growth per 1,000
// jobs are printed side by side. The first window is the warm-up (the heap,
// the arenas and the monitor's buffers reach their working size). SQLite's
// memory grows with the store for longer: the page caches of the writer's
// and of the day's-yield connection (2,000 KiB each, SQLite's default) and
// the sort of the day's-yield query (up to as much again, then it sorts in a
// temporary file) fill over the first ten thousand or so jobs of a day, so
// that levelling off shows in a run of that many (--ports 32 for 12 min or
// more); a leak grows by the same amount window after window for ever.
//
//   shift_memory_bench [--ports N] [--kb K] [--minutes M]
//                      [--reference-minutes M] [--jobs N] [--scrape-ms N]
//                      [--sample-ms N] [--window-jobs N] [--no-records]
//                      [--no-metrics] [--cli PATH]
//
// --jobs ends each run after N jobs (else after --minutes;
// --reference-minutes sets the reference's minutes alone, 0 leaves it out);
// --no-records and --no-metrics leave that part out of the watched run, to
// tell which of the two grows.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "image/sample_image.h"
#include "tests/support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kFirstCom = 5;
constexpr const char* kPaths[] = {"/metrics", "/api/slots", "/"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The kB figure of the first line of `file` that starts with `key`; -1 when
// there is none (the process is gone).
long KbField(const std::string& file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

// Fetches every path each period, a new connection each time as a
// Prometheus without keep-alive and a browser's poll do, from the moment the
// monitor first answers until stopped.
class Scraper {
 public:
  Scraper(int port, std::chrono::milliseconds period) : port_(port), period_(period) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Scraper() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Rounds of all paths done, and requests that got no 200.
  std::uint64_t rounds() const { return rounds_; }
  std::uint64_t failed() const { return failed_; }

 private:
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, d, [this] { return stop_; });
  }

  void Run() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(10));
    while (!client.Get("/metrics")) {
      if (WaitFor(std::chrono::milliseconds(5))) return;
    }
    auto next = Clock::now();
    for (;;) {
      for (const char* path : kPaths) {
        const auto r = client.Get(path);
        if (!r || r->status != 200) ++failed_;
      }
      ++rounds_;
      next += period_;
      if (WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()))) return;
    }
  }

  const int port_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<std::uint64_t> rounds_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::thread thread_;
};

struct Sample {
  double seconds = 0;
  std::uint64_t jobs = 0;     // finished jobs (result events)
  std::uint64_t scrapes = 0;  // rounds of the scraper
  long rss_kb = 0;
  long dirty_kb = 0;  // Private_Dirty
};

struct Run {
  bool ok = false;
  std::uint64_t failed_jobs = 0;
  std::uint64_t cancelled_jobs = 0;  // by the SIGINT that ends the run
  std::uint64_t failed_fetches = 0;
  std::vector<Sample> samples;
};

struct Limits {
  double minutes = 3;
  std::uint64_t jobs = 0;  // 0: by the minutes
  std::chrono::milliseconds sample{2000};
};

// One torvane-cli flash --loop, ended by SIGINT once the limit is reached;
// `metrics_port` > 0 when it serves --metrics there, which is scraped every
// `scrape` from its first answer.
Run RunLoop(const std::string& cli, const std::vector<std::string>& args, int metrics_port,
            std::chrono::milliseconds scrape, const Limits& limits) {
  std::vector<std::string> words{cli};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(out[1], STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::atomic<std::uint64_t> jobs{0}, failed_jobs{0}, cancelled_jobs{0};
  std::thread reader([&] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t begin = 0;
      for (std::size_t eol; (eol = pending.find('\n', begin)) != std::string::npos; begin = eol + 1) {
        const std::string_view line(pending.data() + begin, eol - begin);
        if (line.find("\"event\":\"result\"") == std::string_view::npos) continue;
        ++jobs;
        if (line.find("\"code\":3,") != std::string_view::npos) {
          ++cancelled_jobs;
        } else if (line.find("\"code\":0,") == std::string_view::npos) {
          ++failed_jobs;
        }
      }
      pending.erase(0, begin);
    }
    close(out[0]);
  });

  std::optional<Scraper> scraper;
  if (metrics_port > 0) scraper.emplace(metrics_port, scrape);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  Run run;
  for (auto next = Clock::now();;) {
    Sample s;
    s.seconds = Seconds(Clock::now() - t0);
    s.jobs = jobs;
    s.scrapes = scraper ? scraper->rounds() : 0;
    s.rss_kb = KbField(status, "VmRSS:");
    s.dirty_kb = KbField(rollup, "Private_Dirty:");
    if (s.rss_kb < 0 || s.dirty_kb < 0) break;  // it ended on its own
    // From the first job's end: the program is up and has met every part once.
    if (s.jobs > 0) run.samples.push_back(s);
    if (limits.jobs > 0 ? s.jobs >= limits.jobs : s.seconds >= limits.minutes * 60) break;
    next += limits.sample;
    std::this_thread::sleep_until(next);
  }
  kill(pid, SIGINT);
  int status_code = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status_code, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(pid, &status_code, WNOHANG) == 0) {
    std::fprintf(stderr, "torvane-cli did not end within 30 s of SIGINT\n");
    kill(pid, SIGKILL);
    waitpid(pid, &status_code, 0);
  }
  if (scraper) {
    scraper->Stop();
    run.failed_fetches = scraper->failed();
  }
  reader.join();
  run.failed_jobs = failed_jobs;
  run.cancelled_jobs = cancelled_jobs;
  // The Ctrl-C that ends a loop is no failure: 0 unless a job failed.
  run.ok = WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0 && !run.samples.empty();
  if (!run.ok) std::fprintf(stderr, "torvane-cli ended with status %d\n", status_code);
  return run;
}

// The first sample at or past `jobs` finished jobs.
const Sample* At(const Run& run, std::uint64_t jobs) {
  for (const Sample& s : run.samples) {
    if (s.jobs >= jobs) return &s;
  }
  return nullptr;
}

double PerThousand(const Sample& from, const Sample& to) {
  if (to.jobs == from.jobs) return 0;
  return static_cast<double>(to.dirty_kb - from.dirty_kb) * 1000.0 / static_cast<double>(to.jobs - from.jobs);
}

void PrintWindowCell(const Run& run, std::uint64_t window, std::uint64_t size) {
  const Sample* from = At(run, (window - 1) * size);
  const Sample* to = At(run, window * size);
  if (from == nullptr || to == nullptr) {
    std::printf(" | %38s", "");
    return;
  }
  std::printf(" | %6.1f %8.2f %8.2f %+12.1f", to->seconds / 60, static_cast<double>(to->rss_kb) / 1024,
              static_cast<double>(to->dirty_kb) / 1024, PerThousand(*from, *to));
}

void PrintTotals(const char* what, const Run& run, std::uint64_t warm_up_jobs) {
  const Sample& first = run.samples.front();
  const Sample& last = run.samples.back();
  const Sample* warm = At(run, warm_up_jobs);
  std::printf("%s: %llu jobs (%llu failed, %llu cancelled at the end) in %.1f min, %llu scrape rounds (%llu "
              "fetches not answered 200)\n",
              what, static_cast<unsigned long long>(last.jobs), static_cast<unsigned long long>(run.failed_jobs),
              static_cast<unsigned long long>(run.cancelled_jobs), last.seconds / 60,
              static_cast<unsigned long long>(last.scrapes), static_cast<unsigned long long>(run.failed_fetches));
  const auto mb = [](long kb) { return static_cast<double>(kb) / 1024; };
  if (warm == nullptr) {
    std::printf("    resident %.2f MB at the start, %.2f MB at the end (no warm-up window); private dirty %.2f / "
                "%.2f MB\n",
                mb(first.rss_kb), mb(last.rss_kb), mb(first.dirty_kb), mb(last.dirty_kb));
    return;
  }
  std::printf("    resident %.2f MB at the start, %.2f MB after the warm-up, %.2f MB at the end; private dirty "
              "%.2f / %.2f / %.2f MB\n",
              mb(first.rss_kb), mb(warm->rss_kb), mb(last.rss_kb), mb(first.dirty_kb), mb(warm->dirty_kb),
              mb(last.dirty_kb));
  if (last.jobs > warm->jobs) {
    // The second half after the warm-up against the first: a leak grows
    // alike in both, memory that levels off grows less in the second.
    const Sample* middle = At(run, warm->jobs + (last.jobs - warm->jobs) / 2);
    std::printf("    private dirty growth after the warm-up: %+.1f kB per 1,000 jobs (%+ld kB over %llu jobs); "
                "first half %+.1f, second half %+.1f kB per 1,000 jobs\n",
                PerThousand(*warm, last), last.dirty_kb - warm->dirty_kb,
                static_cast<unsigned long long>(last.jobs - warm->jobs), PerThousand(*warm, *middle),
                PerThousand(*middle, last));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t ports = 8;
  std::uint32_t kb = 16;
  Limits watched_limits;
  std::optional<double> reference_minutes;
  int scrape_ms = 1000;
  std::uint64_t window_jobs = 250;
  bool records = true, metrics = true;
  std::string cli = TORVANE_CLI_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--no-records") records = false;
    else if (flag == "--no-metrics") metrics = false;
    else if (!has_value) continue;
    else if (flag == "--ports") ports = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (flag == "--kb") kb = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (flag == "--minutes") watched_limits.minutes = std::atof(argv[++i]);
    else if (flag == "--reference-minutes") reference_minutes = std::atof(argv[++i]);
    else if (flag == "--jobs") watched_limits.jobs = std::strtoull(argv[++i], nullptr, 10);
    else if (flag == "--scrape-ms") scrape_ms = std::atoi(argv[++i]);
    else if (flag == "--sample-ms") watched_limits.sample = std::chrono::milliseconds(std::atoi(argv[++i]));
    else if (flag == "--window-jobs") window_jobs = std::strtoull(argv[++i], nullptr, 10);
    else if (flag == "--cli") cli = argv[++i];
  }
  ports = std::clamp<std::uint32_t>(ports, 1, 32);
  kb = std::clamp<std::uint32_t>(kb, 1, 16384);
  scrape_ms = std::max(scrape_ms, 10);
  window_jobs = std::max<std::uint64_t>(window_jobs, 10);
  watched_limits.sample = std::max(watched_limits.sample, std::chrono::milliseconds(100));
  Limits reference_limits = watched_limits;
  if (reference_minutes) {
    reference_limits.minutes = *reference_minutes;
    reference_limits.jobs = 0;
  }
  const bool with_reference = reference_limits.minutes > 0 || reference_limits.jobs > 0;

  const fs::path dir = fs::temp_directory_path() / ("torvane-shiftmemory-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(TORVANE_DATA_DIR)) fs::copy_file(e.path(), dir / e.path().filename());
  const std::string d = dir.string() + "/";
  torvane::SampleImageOptions image;
  image.total_bytes = kb << 10;
  image.span = std::max<std::uint32_t>(1u << 20, 4 * image.total_bytes);
  std::ofstream(d + "fw.s3", std::ios::binary) << torvane::MakeSampleImage(image).srecords;

  const pid_t sim = fork();
  if (sim == 0) {
    std::freopen("/dev/null", "w", stdout);
    const std::string count = std::to_string(ports);
    execl(TORVANE_SIM_PROGRAM, TORVANE_SIM_PROGRAM, "--count", count.c_str(), "--no-pacing", "--program-dir",
          d.c_str(), "--ready-file", (d + "ready").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !fs::exists(d + "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const std::string port_list = "COM" + std::to_string(kFirstCom) + "-COM" + std::to_string(kFirstCom + ports - 1);
  const std::vector<std::string> common{"flash", "--program-dir", d,           "--platform", "Tessel_M1",
                                        "--image", d + "fw.s3",   "--ports",   port_list,    "--baud",
                                        "921600",  "--no-log",    "--json",    "--loop"};
  const auto limit_text = [](const Limits& l) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f min", l.minutes);
    return l.jobs > 0 ? std::to_string(l.jobs) + " jobs" : l.minutes > 0 ? std::string(text) : std::string("none");
  };
  std::printf("%u unpaced handsets, a %u kB image, flash --loop; watched run (%s%s%s, scraped every %d ms) for %s, "
              "reference (neither) for %s; memory sampled every %lld ms; windows of %llu jobs\n",
              ports, kb, records ? "records" : "", records && metrics ? " and " : "", metrics ? "--metrics" : "",
              scrape_ms, limit_text(watched_limits).c_str(), limit_text(reference_limits).c_str(),
              static_cast<long long>(watched_limits.sample.count()), static_cast<unsigned long long>(window_jobs));
  std::fflush(stdout);

  Run reference;
  if (with_reference) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--records", "none"});
    reference = RunLoop(cli, args, 0, {}, reference_limits);
  }

  const int port = metrics ? torvane::test::FreeLoopbackPort() : 0;
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--records", records ? d + "records.db" : "none"});
  if (metrics) args.insert(args.end(), {"--metrics", "127.0.0.1:" + std::to_string(port)});
  const Run watched = RunLoop(cli, args, port, std::chrono::milliseconds(scrape_ms), watched_limits);

  const bool ok = (reference.ok || !with_reference) && watched.ok;
  if (!watched.samples.empty()) {
    std::printf("%-6s %-8s | %-38s | %-38s\n", "window", "jobs", "reference (no records, no metrics)",
                "watched");
    std::printf("%-6s %-8s | %6s %8s %8s %12s | %6s %8s %8s %12s\n", "", "", "min", "RSS MB", "dirty MB",
                "kB/1000 jobs", "min", "RSS MB", "dirty MB", "kB/1000 jobs");
    const std::uint64_t most =
        std::max(reference.samples.empty() ? 0 : reference.samples.back().jobs, watched.samples.back().jobs);
    for (std::uint64_t w = 1; w * window_jobs <= most; ++w) {
      std::printf("%-6llu %-8llu", static_cast<unsigned long long>(w),
                  static_cast<unsigned long long>(w * window_jobs));
      PrintWindowCell(reference, w, window_jobs);
      PrintWindowCell(watched, w, window_jobs);
      std::printf("%s\n", w == 1 ? "  (warm-up)" : "");
    }
    if (!reference.samples.empty()) PrintTotals("reference", reference, window_jobs);
    PrintTotals("watched  ", watched, window_jobs);
    std::error_code ec;
    const auto store = fs::file_size(d + "records.db", ec);
    if (!ec) {
      const auto wal = fs::file_size(d + "records.db-wal", ec);
      std::printf("    record store: %.2f MB, write-ahead log %.2f MB\n", static_cast<double>(store) / (1 << 20),
                  ec ? 0.0 : static_cast<double>(wal) / (1 << 20));
    }
  }
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
