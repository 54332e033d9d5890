#pragma once
// A loader host for tests: a real DownloadLink on a pseudo-terminal whose
// master side the test drives (or on an in-memory device), with every log
// line recorded.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "loader/download_link.h"
#include "loader/loader_job.h"
#include "platform/serial_device.h"

namespace torvane::test {

class RecordingLoaderHost : public WorkerContext {
 public:
  // Opens the link on `device` (a pty slave path) at 115200 baud.
  explicit RecordingLoaderHost(const std::string& device)
      : RecordingLoaderHost([device](const std::string&) { return OpenSerialDevice(device); }) {}
  // Opens the link on the device `opener` gives, e.g. an in-memory fake.
  explicit RecordingLoaderHost(DownloadLink::DeviceOpener opener) {
    link_.SetDeviceOpener(std::move(opener));
    opened_ = link_.Open(5, 115200);
  }
  ~RecordingLoaderHost() override { link_.Close(); }

  bool opened() const { return opened_; }
  DownloadLink& link() override { return link_; }
  void WriteLine(std::string_view text) override { Add(both_, text); }
  void PortLogOnly(std::string_view text) override { Add(port_only_, text); }
  void ViewOnly(std::string_view text) override { Add(view_only_, text); }
  bool AbortRequested() const override { return abort.load(); }
  bool SleepUnlessStopped(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
    return abort.load();
  }
  std::uint32_t com_number() const override { return 5; }
  std::uint32_t slot_index() const override { return 0; }
  void PostProgress(std::uint32_t percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress.push_back(percent);
  }
  void PostStage(JobStage stage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stages.push_back(stage);
  }
  void PostNvmPhase(NvmPhase) override {}
  // "2/5: no answer to TXDT in 20 s", "over" for attempt 0.
  void PostRetry(std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    retries.push_back(attempt == 0 ? std::string("over")
                                   : std::to_string(attempt) + "/" + std::to_string(attempts) + ": " +
                                         std::string(reason));
  }
  void PostFailure(ResultCode) override {}
  std::uint32_t target_baud() const override { return baud; }
  bool old_jig() const override { return old_jig_flag; }
  void SwitchSupplyOn() override { ++supply_switches; }

  // Every line that reached both outputs, joined.
  std::string Log() const { return Joined(both_); }
  std::string PortOnly() const { return Joined(port_only_); }
  std::string ViewOnlyText() const { return Joined(view_only_); }
  bool Logged(std::string_view part) const { return Log().find(part) != std::string::npos; }
  // In any of the three outputs.
  bool Seen(std::string_view part) const {
    return Logged(part) || PortOnly().find(part) != std::string::npos ||
           ViewOnlyText().find(part) != std::string::npos;
  }

  std::atomic<bool> abort{false};
  std::uint32_t baud = 115200;
  bool old_jig_flag = false;
  int supply_switches = 0;
  std::vector<std::uint32_t> progress;
  std::vector<JobStage> stages;
  std::vector<std::string> retries;

  // The failure's reason as the worker takes it: the step's own word, else
  // the exchange that failed.
  const std::string& Cause() const { return facts.failure_cause.empty() ? facts.last_problem : facts.failure_cause; }

 private:
  void Add(std::vector<std::string>& to, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    to.emplace_back(text);
  }
  std::string Joined(const std::vector<std::string>& from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& s : from) all += s;
    return all;
  }

  DownloadLink link_;
  bool opened_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> both_, port_only_, view_only_;
};

}  // namespace torvane::test
