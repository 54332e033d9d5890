#include "job/download_job_step.h"

#include <mutex>

#include "job/download_settings.h"
#include "job/supply_relays.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "loader/boot_loader.h"
#include "loader/flash_loader_handover.h"
#include "loader/flash_programming.h"
#include "loader/flash_verification.h"
#include "loader/loader_job.h"

namespace torvane {

// The loader protocols' view of a worker.
class WorkerLoaderHost : public LoaderHost {
 public:
  explicit WorkerLoaderHost(CTorvaneThread& worker) : worker_(worker) {}

  DownloadLink& link() override { return worker_.link(); }
  void WriteLine(std::string_view text) override { worker_.WriteLine(text); }
  void PortLogOnly(std::string_view text) override { worker_.WriteLogLine(text); }
  void ViewOnly(std::string_view text) override { worker_.PostLogLine(text); }
  bool AbortRequested() const override { return worker_.IsAbortRequested(); }
  std::uint32_t com_number() const override { return worker_.com_number(); }
  void PostProgress(std::uint32_t percent) override { worker_.PostToConsole(ConsoleMessage::kProgress, percent); }
  void PostStage(std::uint32_t stage) override { worker_.PostToConsole(ConsoleMessage::kStage, stage); }
  std::uint32_t target_baud() const override { return worker_.target_baud(); }
  bool old_jig() const override { return worker_.old_jig(); }
  bool small_transfers() const override { return worker_.os_family() == 0; }
  void SwitchSupplyOn() override {
    WorkerSharedState& shared = worker_.shared();
    std::lock_guard<std::mutex> lock(shared.digital_output_lock);
    shared.SetBusy(worker_.slot_index(), 1);
    if (SupplyRelays* relays = worker_.relays()) relays->SwitchSupplyRelays(worker_.slot_index() + 1, shared);
  }

 private:
  CTorvaneThread& worker_;
};

DownloadJobStep::DownloadJobStep() = default;
DownloadJobStep::~DownloadJobStep() = default;

ResultCode DownloadJobStep::RunJobStep(CTorvaneThread& worker, DownloadSettings& settings, std::uint32_t mode) {
  if (mode == kJobModeConnect) {
    host_ = std::make_unique<WorkerLoaderHost>(worker);
    job_ = std::make_unique<LoaderJob>(*host_, settings);
    LogF(worker, "SendFile=%s, Mode=%u\n", settings.platform.flash_loader_path.c_str(), static_cast<unsigned>(mode));
    const ResultCode boot = TalkToBootloader(*job_);
    if (boot != SUCCESS) {
      LogF(worker, "TalkToBootloader FAILED!: %u", static_cast<unsigned>(boot));
      return boot;
    }
    LogF(worker, "TalkToBootloader: OK\n");
    const ResultCode handover = TalkToFlashloaderForFamily(*job_);
    if (handover == SUCCESS) LogF(worker, "TalkToFlashloader: OK\n");
    return handover;
  }
  if (mode != kJobModeWrite && mode != kJobModeVerify) return ERR_PROTOCOL;
  // Programming and verifying need what this job's connect step learnt.
  if (!job_) return ERR_PROTOCOL;
  if (mode == kJobModeVerify || settings.verify_mode) return VerifyFlash(*job_);
  return ProgramFlash(*job_);
}

}  // namespace torvane
