// The operator console under load: eight simulated handsets downloading at
// 921600 while the window takes every log line and message.
//   (a) sent log line: time from a worker's send until the window has taken
//       it (median and 99th percentile), against the same round trip on the
//       idle window before the download;
//   (b) event loop: delay of a queued call posted from another thread every
//       20 ms until the window's thread runs it (median, 99th percentile,
//       maximum), during the download against idle.
//   console_bench [--mb N]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "console/control_id.h"
#include "console/operator_script.h"
#include "console/simulated_station.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "console_core/posted_console_sink.h"
#include "platform/program_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional microseconds, the unit of every figure the
// benchmark prints.
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

// Takes the samples by value so that sorting leaves the caller's vector untouched; with none it
// returns zeros and a count of 0.
Stats Summarise(std::vector<double> v) {
  Stats s;
  s.count = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: with 4 samples it is v[2].
  s.median = v[v.size() / 2];
  // The index is floor(n*99/100), capped at the last element: 200 samples give v[198] and a single
  // sample gives v[0].
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

// Forwards to the window's sink and times each sent log line.
class TimingSink : public torvane::ConsoleSink {
 public:
  // Every callback except SendLogLine is passed straight to the window's sink without being timed.
  void Progress(torvane::JobRef slot, std::uint32_t percent) override { window->Progress(slot, percent); }
  void StageStarted(torvane::JobRef slot, torvane::JobStage stage) override { window->StageStarted(slot, stage); }
  void WriteStepStarted(torvane::JobRef slot) override { window->WriteStepStarted(slot); }
  void NvmPhaseChanged(torvane::JobRef slot, torvane::NvmPhase phase) override { window->NvmPhaseChanged(slot, phase); }
  void JobSucceeded(torvane::JobRef slot) override { window->JobSucceeded(slot); }
  void JobStopped(torvane::JobRef slot) override { window->JobStopped(slot); }
  void JobFailed(torvane::JobRef slot, std::uint32_t code, std::uint32_t com,
                 const torvane::JobFailure& failure) override {
    window->JobFailed(slot, code, com, failure);
  }
  void PowerRequest(torvane::JobRef slot, std::uint32_t command, std::uint32_t delay_ms) override {
    window->PowerRequest(slot, command, delay_ms);
  }
  // Times only the window's sink call on the calling worker's thread, so a sample is how long that
  // worker was held up handing over the line.
  void SendLogLine(torvane::JobRef slot, std::string_view text) override {
    const auto start = Clock::now();
    window->SendLogLine(slot, text);
    const double us = Micros(Clock::now() - start);
    // Several workers send at once, so the shared vector is appended under the mutex that main
    // also takes to clear and read it.
    std::lock_guard<std::mutex> lock(mutex);
    samples.push_back(us);
  }
  // Stays null until main points it at the window's sink, which happens before Startup.
  torvane::ConsoleSink* window = nullptr;
  std::mutex mutex;
  std::vector<double> samples;
};

// Posts a queued call to `target` every 20 ms and records how late it ran.
class LoopProbe {
 public:
  explicit LoopProbe(QObject* target) : target_(target) {}
  // Each pass of the thread posts a lambda to target's thread; the sample is the time from posting
  // until that thread runs it.
  void Start() {
    run_ = true;
    thread_ = std::thread([this] {
      while (run_) {
        const auto posted = Clock::now();
        QMetaObject::invokeMethod(
            target_,
            [this, posted] {
              std::lock_guard<std::mutex> lock(mutex_);
              samples_.push_back(Micros(Clock::now() - posted));
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Joins the posting thread first, so no new calls are posted, then runs the event loop once so
  // calls still queued add their samples.
  std::vector<double> Stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
    QApplication::processEvents();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    // The swap leaves samples_ empty, so the same probe can be started again for the loaded phase.
    out.swap(samples_);
    return out;
  }

 private:
  QObject* target_;
  // Atomic because Start and Stop write it on the window's thread while the posting thread reads
  // it.
  std::atomic<bool> run_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<double> samples_;
};

// Runs the window's event loop (a real one: blocked in its wait between
// events, as in the program) until `done` or `limit_ms`.
template <typename Done>
void RunLoop(Done done, int limit_ms) {
  // The check timer fires every 50 ms, so `done` and the limit are only tested at that interval,
  // and the loop can overrun either by up to that much.
  QEventLoop loop;
  QTimer check;
  QElapsedTimer t;
  t.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || t.elapsed() >= limit_ms) loop.quit();
  });
  check.start(50);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::uint32_t mb = 2;
  // --mb is accepted only as the first argument; the image size is mb << 20 bytes, so 2 gives
  // 2097152.
  if (argc >= 3 && std::strcmp(argv[1], "--mb") == 0) mb = static_cast<std::uint32_t>(std::atoi(argv[2]));

  std::string error;
  auto station = torvane::console::SimulatedStation::Start(8, TORVANE_DATA_DIR, &error, mb << 20);
  if (!station) {
    std::fprintf(stderr, "console_bench: %s\n", error.c_str());
    return 1;
  }
  torvane::console::ScriptedPrompt prompt;
  TimingSink timing;
  torvane::console::CTorvaneDlg::Options options;
  options.program_dir = station->program_dir();
  options.prompt = &prompt;
  // Accepts the mode dialog at once, so the run never waits for an operator.
  options.run_mode_dialog = [](torvane::console::ModeSettingDialog&) { return int(QDialog::Accepted); };
  options.remember_flash_file = false;
  // Workers report through TimingSink, which times each log line and then forwards it to the
  // window.
  options.worker_sink = &timing;
  torvane::console::CTorvaneDlg dlg(options);
  timing.window = &dlg.sink();
  if (!dlg.Startup()) return 1;
  dlg.show();
  torvane::console::PressControl(dlg, torvane::console::kIdTraceDebug);

  // Reference: the same two round trips on the idle window.
  LoopProbe probe(&dlg);
  probe.Start();
  std::vector<double> idle_lines;
  std::thread idle_sender([&] {
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      dlg.sink().SendLogLine(torvane::JobRef{7, 1}, "idle reference line\n");
      idle_lines.push_back(Micros(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The condition never holds, so the loop runs the whole 1500 ms and the probe collects about 75
  // samples.
  RunLoop([] { return false; }, 1500);
  idle_sender.join();
  const Stats idle_loop = Summarise(probe.Stop());
  const Stats idle_line = Summarise(idle_lines);

  QString why;
  if (!torvane::console::ConfigureAndDownloadAll(dlg, prompt, "Tessel_M1", QString::fromStdString(station->image_path()),
                                                 {1, 2, 3, 4, 5, 6, 7, 8}, "921600", &why)) {
    std::fprintf(stderr, "console_bench: the console refused a step: %s\n",
                 qPrintable(prompt.messages.isEmpty() ? why : prompt.messages.back()));
    return 1;
  }
  {
    // Drops any lines sent while the download was being set up, so only lines sent during the
    // download are summarised.
    std::lock_guard<std::mutex> lock(timing.mutex);
    timing.samples.clear();
  }
  probe.Start();
  const auto started = Clock::now();
  // True once none of ports 1 to 8 is still running.
  auto all_done = [&] {
    for (int n = 1; n <= 8; ++n) {
      if (dlg.flow().running(n)) return false;
    }
    return true;
  };
  // After five minutes the loop returns whether or not the jobs have finished, and the figures are
  // printed either way.
  RunLoop(all_done, 5 * 60 * 1000);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const Stats busy_loop = Summarise(probe.Stop());
  Stats busy_line;
  {
    std::lock_guard<std::mutex> lock(timing.mutex);
    busy_line = Summarise(timing.samples);
  }
  int ok = 0;
  // A port counts only if its progress text is exactly "DOWNLOAD OK".
  for (int n = 1; n <= 8; ++n) ok += dlg.progress(n)->GetText() == QStringLiteral("DOWNLOAD OK");

  std::printf("eight ports, %u MB each at 921600: %.1f s, %d of 8 DOWNLOAD OK\n", mb, seconds, ok);
  std::printf("sent log line taken by the window (us): %zu lines\n", busy_line.count);
  std::printf("  idle    median %8.1f  p99 %8.1f  max %8.1f\n", idle_line.median, idle_line.p99, idle_line.max);
  std::printf("  loaded  median %8.1f  p99 %8.1f  max %8.1f   (goal: median < 1000, p99 < 5000)\n",
              busy_line.median, busy_line.p99, busy_line.max);
  std::printf("  ratio loaded/idle: median %.2f  p99 %.2f\n", busy_line.median / idle_line.median,
              busy_line.p99 / idle_line.p99);
  std::printf("event loop: queued call delay (us), one every 20 ms: %zu samples\n", busy_loop.count);
  std::printf("  idle    median %8.1f  p99 %8.1f  max %8.1f\n", idle_loop.median, idle_loop.p99, idle_loop.max);
  std::printf("  loaded  median %8.1f  p99 %8.1f  max %8.1f   (goal: p99 < 50000)\n", busy_loop.median,
              busy_loop.p99, busy_loop.max);
  std::printf("  ratio loaded/idle: median %.2f  p99 %.2f\n", busy_loop.median / idle_loop.median,
              busy_loop.p99 / idle_loop.p99);
  dlg.close();
  // The exit status is 0 only if all eight ports report DOWNLOAD OK; the timing goals printed
  // above do not affect it.
  return ok == 8 ? 0 : 1;
}
