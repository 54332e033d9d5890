#include "job/download_job_step.h"

#include "loader/boot_loader.h"
#include "loader/download_link.h"
#include "loader/download_settings.h"
#include "loader/flash_loader_handover.h"
#include "loader/flash_verification.h"
#include "loader/loader_job.h"
#include "loader/sector_walk.h"

namespace torvane {

namespace {

// A stop after the boot ROM took a loader leaves the handset running it; its
// boot ROM answers again only after a power cycle.
void SayLoaderLeftRunning(WorkerContext& worker) {
  if (!worker.facts.have_boot_info || worker.link().device_gone()) return;
  LogF(worker, "\nStopped with the handset running a loader: power-cycle it before its next job\n");
}

}  // namespace

DownloadJobStep::DownloadJobStep() = default;
DownloadJobStep::~DownloadJobStep() = default;

ResultCode DownloadJobStep::RunJobStep(WorkerContext& worker, DownloadSettings& settings, JobMode mode) {
  if (mode == JobMode::kConnect) {
    job_.reset();
    // Whatever the front end did, a job never runs from an image that was
    // not opened for the platform and reserved regions in force now.
    if (!settings.FirmwareReady()) {
      LogF(worker, "No firmware image opened for the platform and reserved regions now applied\n");
      return ERR_WRONG_FILE_LOAD;
    }
    job_ = std::make_unique<LoaderJob>(worker, settings);
    LogF(worker, "SendFile=%s, Mode=%u\n", settings.platform.flash_loader_path.c_str(), static_cast<unsigned>(mode));
    const ResultCode boot = TalkToBootloader(*job_);
    if (boot != SUCCESS) {
      LogF(worker, "TalkToBootloader FAILED!: %u", static_cast<unsigned>(boot));
      if (boot == ERR_ABORT) SayLoaderLeftRunning(worker);
      return boot;
    }
    LogF(worker, "TalkToBootloader: OK\n");
    const ResultCode handover = TalkToFlashloaderForFamily(*job_);
    if (handover == SUCCESS) LogF(worker, "TalkToFlashloader: OK\n");
    if (handover == ERR_ABORT) SayLoaderLeftRunning(worker);
    return handover;
  }
  if (mode != JobMode::kWrite && mode != JobMode::kVerify) return ERR_PROTOCOL;
  // Programming and verifying need what this job's connect step learnt.
  if (!job_) return ERR_PROTOCOL;
  if (mode == JobMode::kVerify || settings.verify_mode) return VerifyFlash(*job_);
  return ProgramFlash(*job_);
}

}  // namespace torvane
