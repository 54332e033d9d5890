// Download throughput against simulated handsets that pace the line like a
// real UART (torvane-sim as its own process, so that the station's CPU time
// is measured alone):
//   (a) wire efficiency = (image bytes x 10 / baud) / programming time,
//       one port at 115200 and at 921600;
//   (b) eight ports at once against one: aggregate throughput ratio;
//   (c) station CPU time per MB with eight ports at 921600;
//   (d) different-only over the unchanged image against the full download.
//
//   download_bench [--mb N] [--skip-115200]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

#include "job/station_loader.h"
#include "job/torvane_thread.h"
#include "platform/console_sink.h"
#include "tools/sample_image.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Notes when each port starts programming and when its job ends.
class TimingConsole : public torvane::ConsoleSink {
 public:
  void Post(torvane::ConsoleMessage message, std::uint32_t wparam, std::uint32_t lparam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message == torvane::ConsoleMessage::kStage && wparam == 2) program_start_[lparam] = Clock::now();
    if (message == torvane::ConsoleMessage::kJobSucceeded) end_[lparam] = Clock::now();
    if (message == torvane::ConsoleMessage::kJobFailed) failed_[lparam] = wparam;
  }
  void SendLogLine(std::uint32_t, std::string_view) override {}

  double ProgramSeconds(std::uint32_t com) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration<double>(end_[com] - program_start_[com]).count();
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [com, code] : failed_) std::fprintf(stderr, "COM%u failed with %u\n", com, code);
    return !failed_.empty();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    program_start_.clear();
    end_.clear();
    failed_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Clock::time_point> program_start_, end_;
  std::map<std::uint32_t, std::uint32_t> failed_;
};

struct Run {
  double wall = 0;      // first start to last end
  double cpu = 0;       // station CPU seconds over the run
  std::vector<double> program;  // per port
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Eight workers on COM5..COM12, loaded as the CLI loads them.
class BenchStation {
 public:
  BenchStation(const std::string& dir, std::uint32_t image_mb) {
    torvane::SampleImageOptions options;
    options.total_bytes = image_mb << 20;
    options.span = 16u << 20;
    const std::string image = dir + "bench.s3";
    std::ofstream(image, std::ios::binary) << torvane::MakeSampleImage(options).srecords;
    torvane::StationRequest request;
    request.program_dir = dir;
    request.platform = "Tessel_M1";
    request.image = image;
    request.options.log_enabled = false;
    for (std::uint32_t i = 0; i < 8; ++i) request.workers.ports.push_back({5 + i, {}});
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
  bool RunJobs(std::uint32_t ports, std::uint32_t baud, bool different_only, Run& run) {
    station_->settings().different_only = different_only;
    console_.Clear();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < ports; ++i) {
      torvane::CTorvaneThread& worker = station_->worker(i);
      worker.SetBaudRate(baud);
      finished_[i] = worker.jobs_finished();
      worker.Start();
    }
    for (std::uint32_t i = 0; i < ports; ++i) {
      station_->worker(i).WaitForJobsFinished(finished_[i] + 1, std::chrono::hours(2));
    }
    run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpu = CpuSeconds() - cpu0;
    run.program.clear();
    for (std::uint32_t i = 0; i < ports; ++i) run.program.push_back(console_.ProgramSeconds(5 + i));
    return !console_.Failed();
  }

 private:
  TimingConsole console_;  // outlives the workers that report to it
  std::unique_ptr<torvane::Station> station_;
  std::uint32_t finished_[8] = {};
};

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t mb = 4;
  bool skip_slow = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--skip-115200") == 0) skip_slow = true;
  }

  const fs::path dir = fs::temp_directory_path() / ("torvane-dlbench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(TORVANE_DATA_DIR)) fs::copy_file(e.path(), dir / e.path().filename());
  const std::string d = dir.string() + "/";

  const pid_t sim = fork();
  if (sim == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(TORVANE_SIM_PROGRAM, TORVANE_SIM_PROGRAM, "--count", "8", "--program-dir", d.c_str(), "--ready-file",
          (d + "ready").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !fs::exists(d + "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int status = 1;
  {
    BenchStation station(d, mb);
    if (!station.ok()) {
      std::fprintf(stderr, "station set-up failed\n");
    } else {
      const double bytes = static_cast<double>(station.bytes());
      auto efficiency = [&](const Run& r, std::uint32_t baud) { return bytes * 10.0 / baud / r.program[0]; };
      std::printf("Image: %.2f MB in its regions; handsets pace the line at the chosen rate\n", bytes / 1048576.0);
      Run slow, one, eight, unchanged;
      bool ok = true;
      if (!skip_slow) {
        ok = ok && station.RunJobs(1, 115200, false, slow);
        if (ok) std::printf("(a) wire efficiency at 115200: %.3f  (programming %.1f s; goal >= 0.95)\n", efficiency(slow, 115200), slow.program[0]);
      }
      ok = ok && station.RunJobs(1, 921600, false, one);
      if (ok) std::printf("(a) wire efficiency at 921600: %.3f  (programming %.1f s; goal >= 0.92)\n", efficiency(one, 921600), one.program[0]);
      ok = ok && station.RunJobs(8, 921600, false, eight);
      if (ok) {
        const double single = bytes / one.wall;
        const double aggregate = 8 * bytes / eight.wall;
        std::printf("(b) eight ports / (8 x one port) throughput: %.3f  (%.0f vs %.0f bytes/s; goal >= 0.95)\n",
                    aggregate / (8 * single), aggregate, 8 * single);
        const double core_share = eight.cpu / eight.wall;
        std::printf("(c) station CPU with eight ports at 921600: %.3f s per MB, %.1f%% of one core  (goal < 10%%)\n",
                    eight.cpu / (8 * bytes / 1048576.0), core_share * 100.0);
      }
      ok = ok && station.RunJobs(1, 921600, true, unchanged);
      if (ok) {
        std::printf("(d) different-only over the unchanged image / full download: %.3f  (%.2f s vs %.2f s; goal < 0.05)\n",
                    unchanged.program[0] / one.program[0], unchanged.program[0], one.program[0]);
        std::printf("    whole jobs, connect included: %.3f  (%.2f s vs %.2f s)\n", unchanged.wall / one.wall,
                    unchanged.wall, one.wall);
      }
      status = ok ? 0 : 1;
    }
  }
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return status;
}
