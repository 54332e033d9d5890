// Download throughput against simulated handsets that pace the line like a
// real UART (torvane-sim as its own process, so that the station's CPU time
// is measured alone). Every figure is a ratio of times measured in this run:
//   (a) wire efficiency at 115200 and 921600: the wire time of the bytes a
//       large image has over a small one, (bytes x 10 / baud), over the
//       difference of the two jobs' times (the connect and the loaders,
//       equal in both, drop out);
//   (b) all ports at once at 921600 against one port: aggregate throughput
//       over (ports x one port's);
//   (c) the station's CPU time per port at 921600;
//   (d) where the time of a 64 KB chunk goes: the pause before the data,
//       the frames on the wire, the data, and the wait for the answer
//       beyond them, from the workers' own log lines;
//   (e) different-only over the unchanged image against the full download;
//   (f) the read-back after programming: one port's whole job with it over
//       the same job without it, and the read-back's own time from the
//       worker's log lines.
//
//   download_bench [--mb N] [--ports N] [--skip-115200]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/sample_image.h"
#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "loader/flash_loader_framing.h"
#include "platform/console_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kFirstCom = 5;
constexpr std::uint32_t kSmallImageBytes = 64u << 10;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Notes when each port's job ends, and the first port's log lines with
// their times.
class TimingConsole : public torvane::QuietConsoleSink {
 public:
  struct Line {
    Clock::time_point time;
    std::string text;
  };

  void JobSucceeded(torvane::JobRef slot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    end_[slot.slot_index] = Clock::now();
  }
  void JobFailed(torvane::JobRef slot, std::uint32_t code, std::uint32_t, const torvane::JobFailure&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_[slot.slot_index] = code;
  }
  void SendLogLine(torvane::JobRef slot, std::string_view text) override {
    if (slot.slot_index != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({Clock::now(), std::string(text)});
  }

  Clock::time_point LastEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point last{};
    for (const auto& [slot, t] : end_) last = std::max(last, t);
    return last;
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [slot, code] : failed_) std::fprintf(stderr, "slot %u failed with %u\n", slot + 1, code);
    return !failed_.empty();
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    end_.clear();
    failed_.clear();
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Clock::time_point> end_;
  std::map<std::uint32_t, std::uint32_t> failed_;
  std::vector<Line> lines_;
};

struct Run {
  double wall = 0;  // first start to last end
  double cpu = 0;   // station CPU seconds over the run
  double wakeups = 0;  // the station's threads' waits that ended over the run
  std::vector<TimingConsole::Line> lines;  // the first port's
};

// This process's CPU seconds so far, and the times one of its threads gave
// up the processor to wait.
struct Usage {
  double cpu = 0;
  double wakeups = 0;
};

Usage UsageNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
              static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
          static_cast<double>(u.ru_nvcsw)};
}

// CPU seconds another process has used so far (the simulator's).
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One worker per port on COM5.., loaded as the CLI loads them.
class BenchStation {
 public:
  BenchStation(const std::string& dir, std::uint32_t image_bytes, std::uint32_t ports) {
    torvane::SampleImageOptions options;
    options.total_bytes = image_bytes;
    options.span = 16u << 20;
    const std::string image = dir + "bench" + std::to_string(image_bytes) + ".s3";
    std::ofstream(image, std::ios::binary) << torvane::MakeSampleImage(options).srecords;
    torvane::StationRequest request;
    request.program_dir = dir;
    request.platform = "Tessel_M1";
    request.image = image;
    request.options.log_enabled = false;
    for (std::uint32_t i = 0; i < ports; ++i) request.workers.ports.push_back({kFirstCom + i, {}});
    request.workers.console = &console_;
    torvane::StationLoad load = torvane::LoadStation(request);
    if (!load.result.ok()) {
      std::fprintf(stderr, "%s %s\n", load.result.operator_text.c_str(), load.result.cause.c_str());
    }
    station_ = std::move(load.station);
  }

  bool ok() const { return station_ != nullptr; }
  std::uint64_t bytes() const { return station_->image_bytes(); }

  // Runs one job on each of the first `ports` workers at once.
  bool RunJobs(std::uint32_t ports, std::uint32_t baud, bool different_only, Run& run, bool verify_after = true) {
    station_->settings().different_only = different_only;
    station_->settings().verify_after = verify_after;
    console_.Clear();
    std::vector<std::uint32_t> finished(ports);
    const Usage usage0 = UsageNow();
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < ports; ++i) {
      torvane::CTorvaneThread& worker = station_->worker(i);
      worker.SetBaudRate(baud);
      finished[i] = worker.jobs_finished();
      worker.Start();
    }
    for (std::uint32_t i = 0; i < ports; ++i) {
      station_->worker(i).WaitForJobsFinished(finished[i] + 1, std::chrono::hours(2));
    }
    const Usage usage = UsageNow();
    run.cpu = usage.cpu - usage0.cpu;
    run.wakeups = usage.wakeups - usage0.wakeups;
    run.wall = Seconds(console_.LastEnd() - t0);
    run.lines = console_.Lines();
    return !console_.Failed();
  }

 private:
  TimingConsole console_;  // outlives the workers that report to it
  std::unique_ptr<torvane::Station> station_;
};

// Wire seconds of `bytes` at `baud`: start, eight data bits, stop.
double Wire(double bytes, std::uint32_t baud) { return bytes * 10.0 / baud; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bytes of a flash loader command frame with `payload` bytes, and of its
// answer without reply data.
constexpr double FrameBytes(double payload) { return 4 + 4 + payload + 4 + 4; }
constexpr double kAnswerBytes = 4 + 4 + 4 + 4 + 4;
constexpr double kTxdtPayload = 48, kOpenPayload = 20, kClosPayload = 4;

// (d): per 64 KB chunk, from its "SendData" line to its "Transfer Size"
// line; then the whole programming phase, from the first "SendData" to the
// last "Transfer Size", against the wire time of the image.
void PrintChunkTimes(const std::vector<TimingConsole::Line>& lines, std::uint32_t baud, double image_bytes) {
  std::vector<double> chunk;
  Clock::time_point send{}, first{}, last{};
  bool sending = false;
  for (const TimingConsole::Line& l : lines) {
    if (l.text.rfind("SendData:", 0) == 0) {
      send = l.time;
      if (first == Clock::time_point{}) first = l.time;
      sending = true;
    } else if (sending && l.text.find("Transfer Size : ") != std::string::npos) {
      if (l.text.find(": 65536(Bytes)") != std::string::npos) chunk.push_back(Seconds(l.time - send));
      last = l.time;
      sending = false;
    }
  }
  if (chunk.empty()) return;
  const double data = Wire(65536, baud);
  const double pause = torvane::kTxdtDataPauseMs / 1000.0;
  const double answer = Wire(kAnswerBytes, baud);
  const double measured = Median(chunk);
  // The frame goes out during the pause: the station sleeps once it has
  // handed the frame to the port.
  std::printf("(d) one 64 KB TXDT at %u, median of %zu: %.2f ms = pause %.2f (the frame's %.2f on the wire within it)"
              " + data %.2f + answer %.2f + the rest %.2f\n",
              baud, chunk.size(), measured * 1e3, pause * 1e3, Wire(FrameBytes(kTxdtPayload), baud) * 1e3, data * 1e3,
              answer * 1e3, (measured - pause - data - answer) * 1e3);
  // A 128 KB sector takes two chunks, one OPEN and one CLOS, each a frame
  // and its answer one after the other.
  const double sector = Wire(FrameBytes(kOpenPayload) + FrameBytes(kClosPayload) + 2 * kAnswerBytes, baud);
  std::printf("    protocol limit with OPEN and CLOS (%.2f ms) per two chunks: %.4f; programming phase of this station"
              " (image wire time over its duration): %.4f\n",
              sector * 1e3, data / (data + pause + answer + sector / 2), Wire(image_bytes, baud) / Seconds(last - first));
}

// (f): the read-back's own duration, from its first log line to its last.
double ReadBackSeconds(const std::vector<TimingConsole::Line>& lines) {
  Clock::time_point first{}, last{};
  for (const TimingConsole::Line& l : lines) {
    if (l.text.rfind("Read-back: verifying", 0) == 0) first = l.time;
    if (l.text.rfind("Read-back: OK", 0) == 0) last = l.time;
  }
  return first == Clock::time_point{} || last == Clock::time_point{} ? 0.0 : Seconds(last - first);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t mb = 4;
  std::uint32_t ports = 32;
  bool skip_slow = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc) ports = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--skip-115200") == 0) skip_slow = true;
  }
  ports = std::clamp<std::uint32_t>(ports, 1, torvane::kSlotCount);

  const fs::path dir = fs::temp_directory_path() / ("torvane-dlbench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(TORVANE_DATA_DIR)) fs::copy_file(e.path(), dir / e.path().filename());
  const std::string d = dir.string() + "/";

  const pid_t sim = fork();
  if (sim == 0) {
    std::freopen("/dev/null", "w", stdout);
    const std::string count = std::to_string(ports);
    execl(TORVANE_SIM_PROGRAM, TORVANE_SIM_PROGRAM, "--count", count.c_str(), "--program-dir", d.c_str(),
          "--ready-file", (d + "ready").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !fs::exists(d + "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int status = 1;
  {
    BenchStation small(d, kSmallImageBytes, 1);
    BenchStation large(d, mb << 20, ports);
    if (!small.ok() || !large.ok()) {
      std::fprintf(stderr, "station set-up failed\n");
    } else {
      const double extra = static_cast<double>(large.bytes() - small.bytes());
      std::printf("Images: %.2f MB and %.0f KB in their regions; %u handsets pace the line at the chosen rate\n",
                  static_cast<double>(large.bytes()) / 1048576.0, static_cast<double>(small.bytes()) / 1024.0, ports);
      bool ok = true;
      auto efficiency = [&](std::uint32_t baud, Run& big) {
        Run little;
        ok = ok && small.RunJobs(1, baud, false, little) && large.RunJobs(1, baud, false, big);
        if (!ok) return;
        std::printf("(a) wire efficiency at %u: %.4f  (jobs %.2f s and %.2f s; goal >= 0.97)\n", baud,
                    Wire(extra, baud) / (big.wall - little.wall), big.wall, little.wall);
      };
      Run slow, one, all, unchanged;
      if (!skip_slow) efficiency(115200, slow);
      efficiency(921600, one);
      const double sim_cpu0 = ProcessCpuSeconds(sim);
      ok = ok && large.RunJobs(ports, 921600, false, all);
      const double sim_cpu = ProcessCpuSeconds(sim) - sim_cpu0;
      if (ok) {
        const double single = static_cast<double>(large.bytes()) / one.wall;
        const double aggregate = ports * static_cast<double>(large.bytes()) / all.wall;
        std::printf("(b) %u ports / (%u x one port) throughput at 921600: %.4f  (%.0f vs %.0f bytes/s; goal >= 0.95)\n",
                    ports, ports, aggregate / (ports * single), aggregate, ports * single);
        std::printf("(c) station CPU at 921600: %.3f%% of a core per port with %u ports, %.3f%% with one  (goal < 1%%);"
                    " %.0f and %.0f wake-ups per second per port; the simulator %.1f%% of a core for its %u handsets\n",
                    100.0 * all.cpu / all.wall / ports, ports, 100.0 * one.cpu / one.wall, all.wakeups / all.wall / ports,
                    one.wakeups / one.wall, 100.0 * sim_cpu / all.wall, ports);
      }
      if (ok) PrintChunkTimes(one.lines, 921600, static_cast<double>(large.bytes()));
      ok = ok && large.RunJobs(1, 921600, true, unchanged);
      if (ok) {
        std::printf("(e) different-only over the unchanged image / full download, whole jobs: %.3f  (%.2f s vs %.2f s)\n",
                    unchanged.wall / one.wall, unchanged.wall, one.wall);
      }
      Run unchecked;
      ok = ok && large.RunJobs(1, 921600, false, unchecked, false);
      if (ok) {
        std::printf("(f) read-back after programming at 921600, whole jobs with / without it: %.4f  (%.2f s vs %.2f s;"
                    " the read-back itself %.3f s; goal <= 1.10)\n",
                    one.wall / unchecked.wall, one.wall, unchecked.wall, ReadBackSeconds(one.lines));
      }
      status = ok ? 0 : 1;
    }
  }
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return status;
}
