// S-record loading: our reader against srec_cat and objcopy converting the
// same 32 MB image to binary. Each runs as its own process so that wall time
// and peak memory are measured the same way for all three.
//
//   srec_load_bench [--size BYTES] [--runs N]
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <vector>

#include "image/platform_def.h"
#include "image/sample_image.h"
#include "job/station_loader.h"
#include "loader/download_settings.h"

namespace {

// Holds one reader's results: the best wall time, the largest peak resident size in kilobytes as
// rusage reports it, and ok, which stays false unless every run succeeded.
struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs argv, returns the best wall time of `runs` runs and the largest peak RSS.
Measure RunProcess(const std::vector<std::string>& args, int runs) {
  Measure best;
  // Starts far above any real time, so the first successful run sets the minimum.
  best.seconds = 1e30;
  for (int r = 0; r < runs; ++r) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The clock starts before fork, so the time covers process start and exec as well, measured
    // the same way for all three readers.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execvp(argv[0], argv.data());
      // Reached only when execvp failed; exit status 127 makes the parent's non-zero check count
      // the run as failed, and _exit skips the copied stdio buffers and exit handlers.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own rusage, so ru_maxrss is the reader's peak and not this
    // process's. Any failed run discards the runs before it and returns a Measure with ok false.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return Measure{};
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best.seconds = std::min(best.seconds, s);
    best.peak_kb = std::max(best.peak_kb, usage.ru_maxrss);
    best.ok = true;
  }
  return best;
}

// Child mode: read the file into one window [0, span) and exit with the result.
int ReadOnly(const char* path, std::uint32_t span) {
  // Exit 90 means the buffers could not be allocated and 91 that opening failed or found no
  // region; the parent only sees that the status is non-zero.
  auto settings = std::make_unique<torvane::DownloadSettings>();
  settings->ResetToStartup("./");
  torvane::ImageBuffer& fw = settings->firmware_image;
  fw.window_count = 1;
  fw.windows[0].start = 0;
  // Window ends are inclusive, so a span of 48 MB gives the window [0, 48 MB - 1].
  fw.windows[0].end = span - 1;
  if (!torvane::AllocateImageBuffers(settings->images())) return 90;
  return torvane::OpenImage(*settings, path).ok() && fw.region_count > 0 ? 0 : 91;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t size = 32u << 20;
  int runs = 3;
  // This binary runs itself in this mode as the child measured for our reader.
  if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
    return ReadOnly(argv[2], torvane::ParseNumber(argv[3]));
  }
  // Options are taken in pairs; an unknown name is skipped together with the word after it, and a
  // final word without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) size = torvane::ParseNumber(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }

  // The window is one and a half times the data, e.g. 32 MB of data gives a 48 MB span.
  const std::uint32_t span = size + (size >> 1);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("torvane-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "image.s3").string();
  {
    torvane::SampleImageOptions options;
    options.total_bytes = size;
    options.span = span;
    // A fixed seed gives every bench run the same image.
    options.seed = 3;
    const torvane::SampleImage image = torvane::MakeSampleImage(options);
    std::ofstream(file, std::ios::binary) << image.srecords;
  }
  const auto file_bytes = std::filesystem::file_size(file);
  // Read through /proc so that the child execs this very executable.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  const Measure ours = RunProcess({self, "--read", file, std::to_string(span)}, runs);
  const Measure srec = RunProcess({"srec_cat", file, "-o", (dir / "srec.bin").string(), "-binary"}, runs);
  const Measure objc = RunProcess({"objcopy", "-I", "srec", "-O", "binary", file, (dir / "objcopy.bin").string()}, runs);
  std::filesystem::remove_all(dir);

  std::printf("S-record load: %u data bytes, file %.1f MB, window %.1f MB, best of %d runs\n", size,
              file_bytes / 1048576.0, span / 1048576.0, runs);
  std::printf("%-10s %10s %12s\n", "reader", "seconds", "peak MB");
  auto row = [](const char* name, const Measure& m) {
    if (m.ok) {
      std::printf("%-10s %10.3f %12.1f\n", name, m.seconds, m.peak_kb / 1024.0);
    } else {
      std::printf("%-10s %10s %12s\n", name, "failed", "-");
    }
  };
  row("ours", ours);
  row("srec_cat", srec);
  row("objcopy", objc);
  // Only our reader's failure changes the exit status; a failed tool just shows as failed.
  if (!ours.ok) return 1;

  // A failed tool counts as 1e30, so the ratio below is skipped only when both tools failed.
  const double fastest_tool = std::min(srec.ok ? srec.seconds : 1e30, objc.ok ? objc.seconds : 1e30);
  if (fastest_tool < 1e29) {
    std::printf("speed ratio (fastest tool time / our time): %.2f  (goal >= 3.00)\n", fastest_tool / ours.seconds);
  }
  if (srec.ok) std::printf("  vs srec_cat: %.2f\n", srec.seconds / ours.seconds);
  if (objc.ok) std::printf("  vs objcopy:  %.2f\n", objc.seconds / ours.seconds);
  // For example, a 70 MB file with a 48 MB window gives a budget of 134 MB.
  const double budget_mb = (static_cast<double>(file_bytes) + span) / 1048576.0 + 16.0;
  std::printf("peak memory: %.1f MB of a budget of %.1f MB (file + window + 16 MB): ratio %.2f (goal <= 1.00)\n",
              ours.peak_kb / 1024.0, budget_mb, ours.peak_kb / 1024.0 / budget_mb);
  return 0;
}
