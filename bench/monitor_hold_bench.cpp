// Whether the station monitor holds under clients that try to take it from
// everyone else, beside a download. torvane-cli downloads into simulated
// handsets that pace the line like real UARTs (torvane-sim, a process of its
// own) with --metrics, while a well-behaved client fetches /metrics every
// second (a Prometheus). Each round runs it twice: once with that client
// alone (the reference), once with the attack beside it from the moment the
// monitor answers until the download's summary: idle connections (held:
// one the server closes is opened again), slow requests that add a header
// line every 2 s and one header flood (tests/monitor/hostile_clients.h), all
// on loopback. After the summary the monitor goes on serving for
// --linger seconds (--metrics-linger), so that the memory is seen after the
// attack. The two kinds of run alternate; figures:
//   (a) the download's wall time (start to the summary event) with the
//       attack over the reference's, medians;
//   (b) the well-behaved client's fetches during the download: how many were
//       answered 200, median, p99 and worst latency, in both runs;
//   (c) torvane-cli's resident memory: before the attack, its peak during
//       the download and a second before the linger ends, with the reference's
//       beside it;
//   (d) what the attack met: idle connections opened and closed by the
//       server, slow header lines sent, the flood's bytes and answer.
//
//   monitor_hold_bench [--mb N] [--ports N] [--baud N] [--rounds N]
//                      [--idle N] [--idle-addresses N] [--slow N]
//                      [--flood-mb N] [--linger S] [--cli PATH]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "image/sample_image.h"
#include "tests/monitor/hostile_clients.h"
#include "tests/support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kFirstCom = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value below which `share` of `v` lies (nearest rank).
double Percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double ResidentMb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return static_cast<double>(resident * sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Fetches /metrics every second from 127.0.0.1 until stopped; counts only
// while counting() is set.
class Scraper {
 public:
  explicit Scraper(int port) : port_(port) { thread_ = std::thread([this] { Run(); }); }
  ~Scraper() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool answered_once() const { return answered_once_; }
  void Count(bool on) { counting_ = on; }

  // By status ("200", "no answer"), and the latencies of those answered.
  std::map<std::string, int> answers;
  std::vector<double> latencies;

 private:
  bool WaitFor(Clock::duration d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, d, [this] { return stop_; });
  }

  void Run() {
    auto next = Clock::now();
    for (;;) {
      // A fresh connection each time, as a scraper whose last one was closed.
      httplib::Client client("127.0.0.1", port_);
      client.set_connection_timeout(std::chrono::seconds(5));
      client.set_read_timeout(std::chrono::seconds(10));
      const bool counting = counting_;
      const auto t0 = Clock::now();
      const auto r = client.Get("/metrics");
      const double latency = Seconds(Clock::now() - t0);
      if (r && r->status == 200) answered_once_ = true;
      if (counting) {
        ++answers[r ? std::to_string(r->status) : "no answer"];
        if (r) latencies.push_back(latency);
      }
      // A fetch that took longer than the period is not made up for.
      next = std::max(next + std::chrono::seconds(1), Clock::now());
      if (!answered_once_) next = Clock::now() + std::chrono::milliseconds(20);
      if (WaitFor(next - Clock::now())) return;
    }
  }

  const int port_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> answered_once_{false}, counting_{false};
  std::thread thread_;
};

struct Run {
  bool ok = false;
  double download = 0;  // start to the summary event
  double rss_start = 0, rss_peak = 0, rss_end = 0;
  std::map<std::string, int> answers;
  std::vector<double> latencies;
  // The attack's.
  std::uint64_t idle_opened = 0, idle_closed = 0, slow_lines = 0, slow_closed = 0, flood_sent = 0;
  std::string flood_answer;
};

// One torvane-cli flash with --metrics on `port`, its JSON output read for
// the summary event; with `load` the attack runs from the monitor's first
// answer to the summary.
Run RunCli(const std::string& cli, std::vector<std::string> args, int port, const torvane::test::HostileLoad* load,
           int linger) {
  std::vector<std::string> words{cli};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  Run run;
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
  std::atomic<bool> summary{false};
  std::atomic<double> summary_at{0};
  std::thread reader([&] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      if (!summary && pending.find("\"event\":\"summary\"") != std::string::npos) {
        summary_at = Seconds(Clock::now() - t0);
        summary = true;
      }
      if (const std::size_t eol = pending.rfind('\n'); eol != std::string::npos) pending.erase(0, eol + 1);
    }
    close(out[0]);
  });
  std::atomic<bool> sampling{true};
  std::atomic<double> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      const double mb = ResidentMb(pid);
      if (!summary && mb > peak) peak = mb;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  Scraper scraper(port);
  while (!scraper.answered_once() && Seconds(Clock::now() - t0) < 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.rss_start = ResidentMb(pid);
  scraper.Count(true);
  std::unique_ptr<torvane::test::HostileClients> hostile;
  if (load != nullptr) hostile = std::make_unique<torvane::test::HostileClients>(port, *load);
  while (!summary && Seconds(Clock::now() - t0) < 3600) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scraper.Count(false);
  if (hostile) {
    hostile->Stop();
    run.idle_opened = hostile->idle_opened();
    run.idle_closed = hostile->idle_closed_by_server();
    run.slow_lines = hostile->slow_lines();
    run.slow_closed = hostile->slow_closed_by_server();
    run.flood_sent = hostile->flood_sent();
    run.flood_answer = hostile->flood_done() ? hostile->flood_answer() : "(still sending at the summary)";
  }
  // Well before the linger ends: the memory of the serving program, not of
  // one that is on its way out.
  std::this_thread::sleep_for(std::chrono::milliseconds(linger * 1000 - 1000));
  run.rss_end = ResidentMb(pid);

  int status = 0;
  waitpid(pid, &status, 0);
  sampling = false;
  sampler.join();
  reader.join();
  scraper.Stop();
  run.download = summary_at;
  run.rss_peak = peak;
  run.answers = scraper.answers;
  run.latencies = scraper.latencies;
  run.ok = summary && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) std::fprintf(stderr, "torvane-cli ended with status %d\n", status);
  return run;
}

void PrintAnswers(const char* what, const Run& run) {
  std::printf("    %s:", what);
  for (const auto& [status, count] : run.answers) std::printf(" %d x %s", count, status.c_str());
  std::printf("; latency median %.1f ms, p99 %.1f ms, worst %.1f ms\n", Median(run.latencies) * 1e3,
              Percentile(run.latencies, 0.99) * 1e3,
              run.latencies.empty() ? 0.0 : *std::max_element(run.latencies.begin(), run.latencies.end()) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t mb = 2;
  std::uint32_t ports = 8;
  std::string baud = "921600";
  int rounds = 1;
  int linger = 4;
  std::string cli = TORVANE_CLI_PROGRAM;
  torvane::test::HostileLoad load{200, 8, 8, std::chrono::milliseconds(2000), 100ull << 20};
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = argv[++i];
    if (flag == "--mb") mb = static_cast<std::uint32_t>(std::atoi(value));
    else if (flag == "--ports") ports = static_cast<std::uint32_t>(std::atoi(value));
    else if (flag == "--baud") baud = value;
    else if (flag == "--rounds") rounds = std::atoi(value);
    else if (flag == "--idle") load.idle = std::atoi(value);
    else if (flag == "--idle-addresses") load.idle_addresses = std::atoi(value);
    else if (flag == "--slow") load.slow = std::atoi(value);
    else if (flag == "--flood-mb") load.flood_bytes = static_cast<std::uint64_t>(std::atoll(value)) << 20;
    else if (flag == "--linger") linger = std::atoi(value);
    else if (flag == "--cli") cli = value;
    else --i;
  }
  ports = std::clamp<std::uint32_t>(ports, 1, 32);
  rounds = std::max(rounds, 1);
  linger = std::clamp(linger, 2, 60);

  const fs::path dir = fs::temp_directory_path() / ("torvane-monitorhold-" + std::to_string(getpid()));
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

  const std::string port_list = "COM" + std::to_string(kFirstCom) + "-COM" + std::to_string(kFirstCom + ports - 1);
  const std::vector<std::string> common{"flash",     "--program-dir",     d,        "--platform",
                                        "Tessel_M1", "--image",           d + "fw.s3", "--ports",
                                        port_list,   "--baud",            baud,     "--no-log",
                                        "--json",    "--records",         "none",   "--metrics-linger",
                                        std::to_string(linger)};
  std::printf("%u handsets paced at %s, a %u MB image, %d round(s); a client fetches /metrics every 1 s; "
              "the attack: %d idle connections from %d addresses, %d slow requests (a header line every %lld ms), "
              "a %llu MB header flood; %s\n",
              ports, baud.c_str(), mb, rounds, load.idle, load.idle_addresses, load.slow,
              static_cast<long long>(load.slow_period.count()),
              static_cast<unsigned long long>(load.flood_bytes >> 20), cli.c_str());
  std::vector<double> plain_wall, attacked_wall;
  Run plain_all, attacked_all;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    for (const bool attacked : {false, true}) {
      const int port = torvane::test::FreeLoopbackPort();
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--metrics", "127.0.0.1:" + std::to_string(port)});
      const Run run = RunCli(cli, args, port, attacked ? &load : nullptr, linger);
      ok = ok && run.ok;
      (attacked ? attacked_wall : plain_wall).push_back(run.download);
      Run& all = attacked ? attacked_all : plain_all;
      for (const auto& [status, count] : run.answers) all.answers[status] += count;
      all.latencies.insert(all.latencies.end(), run.latencies.begin(), run.latencies.end());
      std::printf("  round %d %s: download %.2f s; resident %.1f MB at the first answer, peak %.1f MB, %.1f MB "
                  "%d s after the summary\n",
                  round + 1, attacked ? "attacked " : "reference", run.download, run.rss_start, run.rss_peak,
                  run.rss_end, linger - 1);
      if (attacked) {
        std::printf("    attack: %llu idle connections opened, %llu of them closed by the server; %llu slow header "
                    "lines, %llu slow requests closed by the server; flood: %.1f MB sent, answer '%s'\n",
                    static_cast<unsigned long long>(run.idle_opened), static_cast<unsigned long long>(run.idle_closed),
                    static_cast<unsigned long long>(run.slow_lines), static_cast<unsigned long long>(run.slow_closed),
                    static_cast<double>(run.flood_sent) / (1 << 20), run.flood_answer.c_str());
        std::printf("    resident growth over the reference: peak %+.1f MB, after the attack %+.1f MB\n",
                    run.rss_peak - plain_all.rss_peak, run.rss_end - plain_all.rss_end);
      } else {
        plain_all.rss_peak = run.rss_peak;
        plain_all.rss_end = run.rss_end;
      }
      PrintAnswers("/metrics fetches during the download", run);
    }
  }
  if (ok) {
    std::printf("(a) download wall time attacked / reference: %.4f  (%.2f s vs %.2f s)\n",
                Median(attacked_wall) / Median(plain_wall), Median(attacked_wall), Median(plain_wall));
    std::printf("(b) every round:\n");
    PrintAnswers("reference", plain_all);
    PrintAnswers("attacked ", attacked_all);
  }
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
