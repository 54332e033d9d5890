// What the station monitor costs a download. torvane-cli downloads into
// simulated handsets that pace the line like real UARTs (torvane-sim, a
// process of its own), once without --metrics (the reference) and once with
// it while a scraper fetches /metrics, /api/slots and / every period (1 s:
// a Prometheus and an open status page). The two kinds of run alternate, so
// that the machine's other load falls on both alike; figures are medians
// over the rounds:
//   (a) the run's wall time with the monitor over the reference's;
//   (b) torvane-cli's CPU time with the monitor over the reference's;
//   (c) the scrapes: how many, how each path answered, median and worst
//       latency.
//
//   metrics_bench [--mb N] [--ports N] [--rounds N] [--scrape-ms N]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fetches every path each period from the moment the monitor first answers
// until stopped.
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

  // Per path, how it answered ("200", "404", "no answer"), and the latencies
  // of all requests that got an answer.
  std::map<std::string, std::map<std::string, int>> answers;
  std::vector<double> latencies;

 private:
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, d, [this] { return stop_; });
  }

  void Run() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(10));
    // The program listens before its first job; until then nothing counts.
    while (!client.Get("/metrics")) {
      if (WaitFor(std::chrono::milliseconds(5))) return;
    }
    auto next = Clock::now();
    for (;;) {
      for (const char* path : kPaths) {
        const auto t0 = Clock::now();
        const auto r = client.Get(path);
        if (!r) {
          ++answers[path]["no answer"];
          continue;
        }
        latencies.push_back(Seconds(Clock::now() - t0));
        ++answers[path][std::to_string(r->status)];
      }
      next += period_;
      if (WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()))) return;
    }
  }

  const int port_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

struct Run {
  bool ok = false;
  double wall = 0;  // start to exit
  double cpu = 0;   // the program's user and system time
};

// One torvane-cli flash over every handset, its output discarded.
Run RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> words{TORVANE_CLI_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Run run;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = Seconds(Clock::now() - t0);
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) std::fprintf(stderr, "torvane-cli ended with status %d\n", status);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t mb = 1;
  std::uint32_t ports = 8;
  int rounds = 3;
  int scrape_ms = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc) ports = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--scrape-ms") == 0 && i + 1 < argc) scrape_ms = std::atoi(argv[++i]);
  }
  ports = std::clamp<std::uint32_t>(ports, 1, 32);
  rounds = std::max(rounds, 1);
  scrape_ms = std::max(scrape_ms, 1);

  const fs::path dir = fs::temp_directory_path() / ("torvane-metricsbench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(TORVANE_DATA_DIR)) fs::copy_file(e.path(), dir / e.path().filename());
  const std::string d = dir.string() + "/";
  torvane::SampleImageOptions image;
  image.total_bytes = mb << 20;
  image.span = 16u << 20;
  std::ofstream(d + "fw.s3", std::ios::binary) << torvane::MakeSampleImage(image).srecords;

  const pid_t sim = fork();
  if (sim == 0) {
    std::freopen("/dev/null", "w", stdout);
    const std::string count = std::to_string(ports);
    execl(TORVANE_SIM_PROGRAM, TORVANE_SIM_PROGRAM, "--count", count.c_str(), "--program-dir", d.c_str(),
          "--ready-file", (d + "ready").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !fs::exists(d + "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const std::string port_list =
      "COM" + std::to_string(kFirstCom) + "-COM" + std::to_string(kFirstCom + ports - 1);
  const std::vector<std::string> common{"flash",  "--program-dir", d,        "--platform", "Tessel_M1", "--image",
                                        d + "fw.s3", "--ports",   port_list, "--baud",     "921600",    "--no-log",
                                        "--json", "--records",     "none"};
  std::printf("%u handsets paced at 921600, a %u MB image, %d rounds, a scrape of %zu paths every %d ms\n", ports, mb,
              rounds, std::size(kPaths), scrape_ms);
  std::vector<double> plain_wall, plain_cpu, watched_wall, watched_cpu, latencies;
  std::map<std::string, std::map<std::string, int>> answers;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    const Run plain = RunCli(common);
    const int port = torvane::test::FreeLoopbackPort();
    std::vector<std::string> with = common;
    with.insert(with.end(), {"--metrics", "127.0.0.1:" + std::to_string(port)});
    Scraper scraper(port, std::chrono::milliseconds(scrape_ms));
    const Run watched = RunCli(with);
    scraper.Stop();
    ok = plain.ok && watched.ok;
    plain_wall.push_back(plain.wall);
    plain_cpu.push_back(plain.cpu);
    watched_wall.push_back(watched.wall);
    watched_cpu.push_back(watched.cpu);
    latencies.insert(latencies.end(), scraper.latencies.begin(), scraper.latencies.end());
    for (const auto& [path, by_status] : scraper.answers) {
      for (const auto& [status, count] : by_status) answers[path][status] += count;
    }
    std::printf("  round %d: %.2f s (%.3f s CPU) without, %.2f s (%.3f s CPU) with --metrics\n", round + 1, plain.wall,
                plain.cpu, watched.wall, watched.cpu);
  }
  if (ok) {
    std::printf("(a) wall time with / without --metrics: %.4f  (%.2f s vs %.2f s)\n",
                Median(watched_wall) / Median(plain_wall), Median(watched_wall), Median(plain_wall));
    std::printf("(b) torvane-cli CPU with / without --metrics: %.4f  (%.3f s vs %.3f s)\n",
                Median(watched_cpu) / Median(plain_cpu), Median(watched_cpu), Median(plain_cpu));
    const double worst = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
    std::printf("(c) %zu answered requests, latency median %.2f ms, worst %.2f ms;", latencies.size(),
                Median(latencies) * 1e3, worst * 1e3);
    for (const auto& [path, by_status] : answers) {
      std::printf(" %s:", path.c_str());
      for (const auto& [status, count] : by_status) std::printf(" %d x %s", count, status.c_str());
    }
    std::printf("\n");
  }
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
