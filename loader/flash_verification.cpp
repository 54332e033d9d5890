/*
 * Checks flash contents against the firmware image by CRC. VerifyData sends one VRFY request with
 * an address and a length, reads back the handset's CRC and compares it with LoaderCrc32 over the
 * bytes ImageBytes finds in the image. VerifyRanges passes a list of ranges through VerifyData
 * with retries, records the range it reached and posts progress through job.progress. VerifyFlash
 * runs Setup, cuts the job's regions into ranges and verifies them before sending DONE.
 * ReadBackFlash verifies a plan's read-back ranges without a Setup and records a failure cause for
 * the job.
 */
#include "loader/flash_verification.h"

#include <optional>
#include <span>
#include <vector>

#include "image/flash_range.h"
#include "image/size_text.h"
#include "loader/flash_commands.h"
#include "loader/flash_loader_framing.h"
#include "loader/flash_plan.h"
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
  // The sum is taken in 64 bits so a long range cannot wrap past the window's size: with an offset
  // of 0x10 and a length of 0xFFFFFFF8, a 32-bit sum would be 8 and pass, while here it is far
  // larger and the function returns nullptr.
  if (!win.data || static_cast<std::uint64_t>(address - win.start) + length > win.size()) return nullptr;
  return win.data.get() + (address - win.start);
}

ResultCode VerifyData(LoaderJob& job, std::uint32_t address, std::uint32_t length, DifferenceLog form) {
  LogF(job.host, "VerifyData: 0x%08lx - 0x%08lx\n", static_cast<ulong>(address),
       static_cast<ulong>(address + length - 1));
  // The image is checked first, so a range with no image data fails without any exchange with the
  // handset.
  const std::uint8_t* image = ImageBytes(job, address, length);
  if (image == nullptr) {
    LogF(job.host, "No image data for 0x%08lx - 0x%08lx\n", static_cast<ulong>(address),
         static_cast<ulong>(address + length - 1));
    return ERR_RANGE_OUTSIDE_FLASH;
  }
  // The request is the address and then the length, each a little-endian word; the reply is the
  // handset's CRC as one word.
  std::uint8_t payload[8];
  PutLe32(payload, address);
  PutLe32(payload + 4, length);
  std::uint8_t reply[4];
  const ResultCode rc = FLSendCommand(job, kFlCmdVerify, sizeof payload, payload, sizeof reply, reply, kVerifyTimeoutMs);
  if (rc != SUCCESS) return rc;
  const std::uint32_t handset = GetLe32(reply);
  // The local CRC is worked out only once the handset has answered.
  const std::uint32_t ours = LoaderCrc32(image, length);
  if (handset == ours) return SUCCESS;
  // Both forms log the handset's CRC first, then the image's.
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

// The ranges in order, posting the progress against `total`. A difference
// is not retried; a failed sync ends the run with its result. `last` is the
// range compared last (the differing one after a difference).
ResultCode VerifyRanges(LoaderJob& job, std::span<const MemRegion> ranges, std::uint64_t total, MemRegion* last) {
  // A range outside flash ends the attempts at once, as a stop and a difference do, since another
  // try would meet the same image.
  const RetryRules rules{.attempts = kVerifyAttempts,
                         .final_results = {ERR_ABORT, ERR_VERIFY_DIFFERENCE, ERR_RANGE_OUTSIDE_FLASH},
                         .retry_text = "VerifyData",
                         .resync = FLSync,
                         .on_resync_failure = ResyncFailure::kReturnIt};
  std::uint64_t done = 0;
  for (const MemRegion& range : ranges) {
    const std::uint32_t length = RegionSize(range);
    const ResultCode result =
        RetryStep(job, rules, [&] { return VerifyData(job, range.start, length, DifferenceLog::kWarning); });
    *last = range;
    if (result != SUCCESS) return result;

    done += length;
    // The percent is truncated: with 65536 of 200000 bytes done it is 32, not 32.768. Posting only
    // on a change keeps small ranges from repeating the same figure.
    const auto percent = static_cast<std::uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    if (percent != job.progress) {
      job.progress = percent;
      job.host.PostProgress(percent);
    }
  }
  return SUCCESS;
}

}  // namespace

ResultCode VerifyFlash(LoaderJob& job) {
  WorkerContext& host = job.host;
  // Regions that reach past the flash layout end the run before Setup is sent.
  if (!CheckDataInsideFlash(job.flash, job.regions.data(), static_cast<std::uint32_t>(job.regions.size()), host)) {
    return ERR_RANGE_OUTSIDE_FLASH;
  }
  job.progress = 0;
  std::uint64_t total = 0;
  // The total feeds both the size log line and every progress figure.
  for (const MemRegion& r : job.regions) total += RegionSize(r);
  const std::string size = SizeText(static_cast<std::uint32_t>(total));
  LogF(host, "Data to be verified: %s", size.c_str());
  LogF(host, "Verifying Flash....");
  ViewF(host, "Data to be verified: %s", size.c_str());

  const ResultCode setup = SetupWithRetries(job);
  // A stop during Setup surfaces in the next exchange, which ends the run.
  if (setup != SUCCESS && setup != ERR_ABORT) return setup;
  // A region list that cannot be cut into ranges ends the run with ERR_UNKNOWN.
  const std::optional<std::vector<MemRegion>> ranges = VerifyRangesOf(job.flash, job.regions, kVerifyChunk);
  if (!ranges) return ERR_UNKNOWN;
  MemRegion last{};
  if (ResultCode rc = VerifyRanges(job, *ranges, total, &last); rc != SUCCESS) return rc;
  // DONE is sent only after every range matched; its result does not change the SUCCESS returned.
  FLCmdDone(job);
  return SUCCESS;
}

ResultCode ReadBackFlash(LoaderJob& job, const FlashPlan& plan) {
  WorkerContext& host = job.host;
  LogF(host, "Read-back: verifying %s written\n", SizeText(static_cast<std::uint32_t>(plan.read_back_bytes)).c_str());
  // The stage counts its own bytes: its figure starts again at 0 (a
  // read-back of nothing is complete at once).
  host.PostStage(JobStage::kReadBack);
  job.progress = plan.read_back_bytes > 0 ? 0 : 100;
  host.PostProgress(job.progress);
  MemRegion last{};
  // Progress here is measured against the read-back bytes alone, not the programming total.
  const ResultCode rc = VerifyRanges(job, plan.read_back, plan.read_back_bytes, &last);
  if (rc == SUCCESS) {
    LogF(host, "Read-back: OK\n");
  } else if (rc == ERR_VERIFY_DIFFERENCE) {
    LogF(host, "Read-back FAILED: flash differs from the image in 0x%08lx - 0x%08lx\n", static_cast<ulong>(last.start),
         static_cast<ulong>(last.end));
    // The cause repeats the range without the log prefix, so the job's record names where the
    // flash differs.
    host.facts.failure_cause = Format("flash differs from the image in 0x%08lx - 0x%08lx",
                                      static_cast<ulong>(last.start), static_cast<ulong>(last.end));
  } else if (rc != ERR_ABORT) {
    // The phase says it was the read-back; the cause says what went wrong.
    host.facts.failure_cause =
        host.facts.last_problem.empty() ? ResultCodeSymbol(rc) : host.facts.last_problem;
  }
  // After ERR_ABORT, the failure cause is left as the earlier steps set it.
  return rc;
}

}  // namespace torvane
