#include "loader/flash_verification.h"

#include <algorithm>

#include "image/flash_range.h"
#include "image/size_text.h"
#include "loader/flash_commands.h"
#include "loader/flash_loader_framing.h"
#include "loader/loader_crc.h"
#include "loader/loader_job.h"
#include "loader/step_retry.h"
#include "platform/text.h"

namespace torvane {

namespace {
using ulong = unsigned long;
}  // namespace

const std::uint8_t* ImageBytes(const LoaderJob& job, std::uint32_t address, std::uint32_t length) {
  const ImageBuffer& fw = job.settings.firmware_image;
  const int w = fw.FindWindow(address);
  if (w < 0) return nullptr;
  const ImageWindow& win = fw.windows[static_cast<std::size_t>(w)];
  if (!win.data || static_cast<std::uint64_t>(address - win.start) + length > win.size()) return nullptr;
  return win.data.get() + (address - win.start);
}

ResultCode VerifyData(LoaderJob& job, std::uint32_t address, std::uint32_t length, DifferenceLog form) {
  LogF(job.host, "VerifyData: 0x%08lx - 0x%08lx\n", static_cast<ulong>(address),
       static_cast<ulong>(address + length - 1));
  const std::uint8_t* image = ImageBytes(job, address, length);
  if (image == nullptr) {
    LogF(job.host, "No image data for 0x%08lx - 0x%08lx\n", static_cast<ulong>(address),
         static_cast<ulong>(address + length - 1));
    return ERR_RANGE_OUTSIDE_FLASH;
  }
  std::uint8_t payload[8];
  PutLe32(payload, address);
  PutLe32(payload + 4, length);
  std::uint8_t reply[4];
  const ResultCode rc = FLSendCommand(job, kFlCmdVerify, sizeof payload, payload, sizeof reply, reply, kVerifyTimeoutMs);
  if (rc != SUCCESS) return rc;
  const std::uint32_t handset = GetLe32(reply);
  const std::uint32_t ours = LoaderCrc32(image, length);
  if (handset == ours) return SUCCESS;
  if (form == DifferenceLog::kWarning) {
    LogF(job.host, "WARN : VerifyData: Difference found ! (0x%08lx != 0x%08lx)\n", static_cast<ulong>(handset),
         static_cast<ulong>(ours));
  } else {
    LogF(job.host, "VerifyData: Detected difference (0x%08lx != 0x%08lx)\n", static_cast<ulong>(handset),
         static_cast<ulong>(ours));
  }
  return ERR_VERIFY_DIFFERENCE;
}

namespace {

// Unlike programming, Setup resynchronises between attempts here, and its
// lines have no line end. A stop ends the attempts with ERR_ABORT.
ResultCode SetupWithRetries(LoaderJob& job) {
  const RetryRules rules{.attempts = kSetupAttempts,
                         .retry_text = "Setup",
                         .resync = FLSync,
                         .resync_abort_ends = true,
                         .on_resync_failure = ResyncFailure::kSkipAttempt,
                         .resync_failed_text = "Failed to sync",
                         .give_up_text = "Giving up on Setup"};
  return RetryStep(job, rules, [&] { return FLCmdSetup(job); });
}

enum class Progress { kPost, kQuiet };

// Every region in ranges of up to kVerifyChunk that never cross a sector. A
// difference is not retried; a failed sync ends the run with its result.
// `last` is the range compared last (the differing one after a difference).
ResultCode VerifyRanges(LoaderJob& job, std::uint64_t total, Progress progress, MemRegion* last) {
  const RetryRules rules{.attempts = kVerifyAttempts,
                         .final_results = {ERR_ABORT, ERR_VERIFY_DIFFERENCE, ERR_RANGE_OUTSIDE_FLASH},
                         .retry_text = "VerifyData",
                         .resync = FLSync,
                         .on_resync_failure = ResyncFailure::kReturnIt};
  std::uint64_t done = 0;
  for (const MemRegion& region : job.regions) {
    std::uint64_t address = region.start;
    std::uint64_t left = RegionSize(region);
    while (left > 0) {
      std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kVerifyChunk));
      std::uint32_t chip = 0, sector = 0;
      if (!FindFlashSector(job.flash, static_cast<std::uint32_t>(address), &chip, &sector)) return ERR_UNKNOWN;
      const FlashDevice& dev = job.flash.devices[chip];
      const std::uint64_t sector_end = static_cast<std::uint64_t>(dev.base_address) + dev.boundaries[sector + 1];
      if (address + length >= sector_end) length = static_cast<std::uint32_t>(sector_end - address);

      const ResultCode result = RetryStep(job, rules, [&] {
        return VerifyData(job, static_cast<std::uint32_t>(address), length, DifferenceLog::kWarning);
      });
      *last = {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address + length - 1)};
      if (result != SUCCESS) return result;

      address += length;
      left -= length;
      done += length;
      if (progress == Progress::kQuiet) continue;
      const auto percent = static_cast<std::uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
      if (percent != job.progress) {
        job.progress = percent;
        job.host.PostProgress(percent);
      }
    }
  }
  return SUCCESS;
}

}  // namespace

ResultCode VerifyFlash(LoaderJob& job) {
  WorkerContext& host = job.host;
  if (!CheckDataInsideFlash(job.flash, job.regions.data(), static_cast<std::uint32_t>(job.regions.size()), host)) {
    return ERR_RANGE_OUTSIDE_FLASH;
  }
  job.progress = 0;
  std::uint64_t total = 0;
  for (const MemRegion& r : job.regions) total += RegionSize(r);
  const std::string size = SizeText(static_cast<std::uint32_t>(total));
  LogF(host, "Data to be verified: %s", size.c_str());
  LogF(host, "Verifying Flash....");
  ViewF(host, "Data to be verified: %s", size.c_str());

  const ResultCode setup = SetupWithRetries(job);
  // A stop during Setup surfaces in the next exchange, which ends the run.
  if (setup != SUCCESS && setup != ERR_ABORT) return setup;
  MemRegion last{};
  if (ResultCode rc = VerifyRanges(job, total, Progress::kPost, &last); rc != SUCCESS) return rc;
  FLCmdDone(job);
  return SUCCESS;
}

ResultCode ReadBackFlash(LoaderJob& job) {
  WorkerContext& host = job.host;
  std::uint64_t total = 0;
  for (const MemRegion& r : job.regions) total += RegionSize(r);
  LogF(host, "Read-back: verifying %s written\n", SizeText(static_cast<std::uint32_t>(total)).c_str());
  host.PostStage(JobStage::kReadBack);
  MemRegion last{};
  const ResultCode rc = VerifyRanges(job, total, Progress::kQuiet, &last);
  if (rc == SUCCESS) {
    LogF(host, "Read-back: OK\n");
  } else if (rc == ERR_VERIFY_DIFFERENCE) {
    LogF(host, "Read-back FAILED: flash differs from the image in 0x%08lx - 0x%08lx\n", static_cast<ulong>(last.start),
         static_cast<ulong>(last.end));
    host.facts.failure_cause = Format("flash differs from the image in 0x%08lx - 0x%08lx",
                                      static_cast<ulong>(last.start), static_cast<ulong>(last.end));
  } else if (rc != ERR_ABORT) {
    // The phase says it was the read-back; the cause says what went wrong.
    host.facts.failure_cause =
        host.facts.last_problem.empty() ? ResultCodeSymbol(rc) : host.facts.last_problem;
  }
  return rc;
}

}  // namespace torvane
