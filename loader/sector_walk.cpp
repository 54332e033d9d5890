#include "loader/sector_walk.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/flash_range.h"
#include "image/size_text.h"
#include "loader/flash_commands.h"
#include "loader/flash_loader_framing.h"
#include "loader/flash_plan.h"
#include "loader/flash_verification.h"
#include "loader/loader_job.h"
#include "loader/step_retry.h"
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;

void LogRegionList(LoaderJob& job, const std::vector<MemRegion>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    LogF(job.host, "\t\t%2u: 0x%08lx - 0x%08lx = %10lu Bytes\n", static_cast<unsigned>(i + 1),
         static_cast<ulong>(list[i].start), static_cast<ulong>(list[i].end), static_cast<ulong>(RegionSize(list[i])));
  }
}

void LogReservedRegions(LoaderJob& job, const std::vector<MemRegion>& reserved) {
  if (reserved.empty()) {
    LogF(job.host, "There are no reserved regions defined\n");
  } else if (reserved.size() == 1) {
    LogF(job.host, "There is 1 reserved region defined:\n");
  } else {
    LogF(job.host, "There are %u reserved regions defined:\n", static_cast<unsigned>(reserved.size()));
  }
  LogRegionList(job, reserved);
}

// The erase-unused option: the job writes the whole chips less the reserved
// regions; flash the image does not cover gets the window's 0xFF.
void LogEraseUnusedRegions(LoaderJob& job, const std::vector<MemRegion>& regions) {
  LogF(job.host, "Erase unused' option is ENABLED !\n");
  if (regions.size() == 1) {
    LogF(job.host, "1 memory region has to be flashed:\n");
  } else {
    LogF(job.host, "%u memory regions have to be flashed:\n", static_cast<unsigned>(regions.size()));
  }
  LogRegionList(job, regions);
}

FlashPlanOptions PlanOptionsOf(const LoaderJob& job) {
  const DownloadSettings& s = job.settings;
  return {.different_only = s.different_only,
          .erase_unused = s.erase_unused,
          .chunk = ProgramChunkSize(job),
          .compare_chunk = kCompareChunk,
          .verify_after = s.verify_after,
          .verify_chunk = kVerifyChunk};
}

enum class CloseVariant { kPlain, kUsb };

// Open, close and send: their lines go to the port log only; a retry
// resynchronises and pauses, and a failed sync skips its attempt.
ResultCode OpenWithRetries(LoaderJob& job, std::uint32_t chip, std::uint32_t sector, std::uint32_t address,
                           std::uint32_t size, std::uint32_t flags) {
  const RetryRules rules{.attempts = kStepAttempts,
                         .stop_check_before_retries = true,
                         .log = RetryLog::kPortLog,
                         .retry_text = "OpenSector\n",
                         .resync = FLSync,
                         .on_resync_failure = ResyncFailure::kSkipAttempt,
                         .resync_failed_text = "Failed to sync\n",
                         .pause = RetryPause::kAfterResync,
                         .pause_ms = kOpenRetryPauseMs,
                         .give_up_text = "Giving up on OpenSector\n",
                         .give_up_result = ERR_OPEN_SECTOR};
  return RetryStep(job, rules, [&] { return OpenSector(job, chip, sector, address, size, flags); });
}

ResultCode CloseWithRetries(LoaderJob& job, std::uint32_t chip, std::uint32_t sector, CloseVariant variant) {
  const bool usb = variant == CloseVariant::kUsb;
  const RetryRules rules{.attempts = kStepAttempts,
                         .stop_check_before_retries = true,
                         .log = RetryLog::kPortLog,
                         .retry_text = "CloseSector\n",
                         .resync = FLSync,
                         .on_resync_failure = ResyncFailure::kSkipAttempt,
                         .resync_failed_text = usb ? "Failed to sync" : "Failed to sync\n",
                         .pause = RetryPause::kAfterGoodResync,
                         .pause_ms = kCloseRetryPauseMs,
                         .give_up_text = usb ? "Giving up on CloseSector" : "Giving up on CloseSector\n",
                         .give_up_result = usb ? ERR_ERASE_SECTOR : ERR_CLOSE_SECTOR};
  return RetryStep(job, rules, [&] { return CloseSector(job, chip, sector); });
}

ResultCode SendWithRetries(LoaderJob& job, std::uint32_t address, std::uint32_t length,
                           std::span<const std::uint8_t> data) {
  // Retrying cannot help a range the image does not hold.
  const RetryRules rules{.attempts = kStepAttempts,
                         .final_results = {ERR_ABORT, ERR_RANGE_OUTSIDE_FLASH},
                         .log = RetryLog::kPortLog,
                         .retry_text = "SendData\n",
                         .resync = FLSync,
                         .on_resync_failure = ResyncFailure::kSkipAttempt,
                         .resync_failed_text = "Failed to sync\n",
                         .pause = RetryPause::kAfterGoodResync,
                         .pause_ms = kSendRetryPauseMs,
                         .give_up_text = "Giving up on SendData\n",
                         .give_up_result = ERR_SEND_DATA};
  return RetryStep(job, rules, [&] { return SendData(job, address, length, data); });
}

// A CRC comparison with retries: a difference ends it at once, a failed sync
// ends it with ERR_PROTOCOL. When the budget is used up the read-back check
// counts as passed (`give_up_passes`), the different-only compare as failed.
ResultCode CompareWithRetries(LoaderJob& job, std::uint32_t address, std::uint32_t length, std::string retry_text,
                              bool give_up_passes) {
  const RetryRules rules{.attempts = kStepAttempts,
                         .final_results = {ERR_ABORT, ERR_RANGE_OUTSIDE_FLASH, ERR_VERIFY_DIFFERENCE},
                         .retry_text = std::move(retry_text),
                         .resync = FLSync,
                         .resync_abort_ends = true,
                         .on_resync_failure = ResyncFailure::kProtocolError,
                         .resync_failed_text = "Failed to sync\n",
                         .give_up_result = give_up_passes ? SUCCESS : ERR_TOO_MANY_RETRIES};
  return RetryStep(job, rules, [&] { return VerifyData(job, address, length, DifferenceLog::kQuiet); });
}

// Executes the plan's sectors in order. The plan says what exists; the walk
// decides what is written: with "Different Only" a sector is compared first
// and written only after a difference, and a written sector's region goes on
// being written without comparing. Every way back (a failed close, a
// difference, a USB handset's failed check) writes the sector again from
// where the walk entered it: its open erases the whole sector.
class SectorWalk {
 public:
  SectorWalk(LoaderJob& job, const FlashPlan& plan)
      : job_(job), host_(job.host), plan_(plan), different_only_(job.settings.different_only) {}

  ResultCode Run() {
    const std::vector<PlannedSector>& sectors = plan_.sectors;
    if (sectors.empty()) return SUCCESS;
    std::size_t k = 0;
    bool compare = sectors[0].compare_first;
    for (;;) {
      bool again = false;
      if (ResultCode rc = WalkSector(k, compare, again); rc != SUCCESS) return rc;
      if (again) {
        compare = false;
        continue;
      }
      if (k + 1 == sectors.size()) return SUCCESS;
      const bool wrote = opened_;
      if (opened_) {
        if (ResultCode rc = Leave(again); rc != SUCCESS) return rc;
        if (again) {
          compare = false;
          continue;
        }
      }
      ++k;
      // A USB handset's passed check ends the comparing as well.
      compare = sectors[k].compare_first && !(wrote && (sectors[k].continues_region || job_.usb_model));
    }
  }

  // Image bytes the walk sent (a rewritten range counts again).
  std::uint64_t bytes_written() const { return bytes_written_; }
  // The sector still open when the walk ends.
  bool sector_opened() const { return opened_; }
  const PlannedSector& open_sector() const { return plan_.sectors[open_]; }

 private:
  // One sector: opened (unless it is only compared) and its pieces sent or
  // compared. `again` is set when a compare found a difference: the sector
  // has to be written from its start.
  ResultCode WalkSector(std::size_t k, bool compare, bool& again) {
    const PlannedSector& sector = plan_.sectors[k];
    if (!different_only_ || compare) {
      LogF(host_, "Sector: %u/%u\n", static_cast<unsigned>(sector.chip), static_cast<unsigned>(sector.sector));
    }
    if (!compare) {
      if (ResultCode rc =
              OpenWithRetries(job_, sector.chip, sector.sector, sector.start, sector.size, sector.open_flags);
          rc != SUCCESS) {
        return rc;
      }
      opened_ = true;
      open_ = k;
      // The open erased what an earlier pass through this sector sent: its
      // chunks are sent again and checked then.
      unchecked_.clear();
    }
    for (const FlashPiece& piece : compare ? sector.compares : sector.chunks) {
      if (compare) {
        const ResultCode rc = CompareWithRetries(job_, piece.address, piece.length, "VerifyData\n", false);
        if (rc == ERR_VERIFY_DIFFERENCE) {
          again = true;
          return SUCCESS;
        }
        if (rc != SUCCESS) return rc;
      } else if (ResultCode rc = Send(piece.address, piece.length); rc != SUCCESS) {
        return rc;
      }
      if (ResultCode rc = Done(piece); rc != SUCCESS) return rc;
    }
    return SUCCESS;
  }

  // Progress counts each byte once: a way back restores the figure of the
  // place it goes back to.
  ResultCode Done(const FlashPiece& piece) {
    const std::uint64_t done = piece.offset + piece.length;
    const std::uint64_t total = plan_.write_bytes;
    const auto percent =
        total > 0 ? static_cast<std::uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 0;
    if (percent != job_.progress) {
      job_.progress = percent;
      host_.PostProgress(percent);
    }
    LogF(host_, "%s  Transfer Size : %d(Bytes)\t%d%%\n", host_.port_name().c_str(), static_cast<int>(piece.length),
         static_cast<int>(percent));
    if (host_.AbortRequested()) return ERR_ABORT;
    return SUCCESS;
  }

  // The image's bytes of the chunk go down with it; a range the image does
  // not hold goes down empty, and the send says so.
  ResultCode Send(std::uint32_t address, std::uint32_t n) {
    const std::uint8_t* bytes = ImageBytes(job_, address, n);
    const std::span<const std::uint8_t> data = bytes != nullptr ? std::span(bytes, n) : std::span<const std::uint8_t>();
    if (ResultCode rc = SendWithRetries(job_, address, n, data); rc != SUCCESS) return rc;
    host_.AddBytesSent(n);
    bytes_written_ += n;
    if (job_.usb_model) {
      // Chunks that follow one another make one range to check; a gap (two
      // regions in one sector) starts another, so flash the run never wrote
      // is not compared with the image.
      if (unchecked_.empty() || unchecked_.back().end != address) {
        unchecked_.push_back({address, std::uint64_t{address} + n, 1});
      } else {
        unchecked_.back().end += n;
        ++unchecked_.back().chunks;
      }
    }
    return SUCCESS;
  }

  // Closes the open sector on the way to the next one. A close the handset
  // refused or did not answer is tried again by writing the sector again
  // (`again`), up to kCloseBudget times per sector.
  ResultCode Leave(bool& again) {
    const PlannedSector& sector = plan_.sectors[open_];
    const ResultCode rc = job_.usb_model ? CloseWithRetries(job_, sector.chip, sector.sector, CloseVariant::kUsb)
                                         : CloseSector(job_, sector.chip, sector.sector);
    if (rc != SUCCESS) {
      if ((rc == ERR_CMD_FAILED || rc == ERR_TIMEOUT) && close_budget_ > 0) {
        if (FLSync(job_) != SUCCESS) return rc;
        --close_budget_;
        opened_ = false;
        again = true;
        return SUCCESS;
      }
      return rc;
    }
    close_budget_ = kCloseBudget;
    opened_ = false;
    return job_.usb_model ? CheckWritten(again) : SUCCESS;
  }

  // USB handsets: after a close, read back what was written since the last
  // check, one compare per run of consecutive chunks, so chunks of different
  // lengths are covered exactly. A difference writes the sector again
  // (`again`), up to kCheckBudget times per sector: flash that keeps
  // differing after that fails the job rather than being written for ever.
  ResultCode CheckWritten(bool& again) {
    std::vector<UncheckedRun> runs;
    runs.swap(unchecked_);
    for (const UncheckedRun& run : runs) {
      const auto length = static_cast<std::uint32_t>(run.end - run.start);
      const ResultCode rc = CompareWithRetries(job_, run.start, length,
                                               Format("VerifyData, VerifyCount : %d\n", static_cast<int>(run.chunks)),
                                               true);
      if (rc == SUCCESS) continue;
      if (rc != ERR_VERIFY_DIFFERENCE) return rc;
      if (check_budget_ == 0) {
        const std::string where = Format("0x%08lx - 0x%08lx", static_cast<ulong>(run.start),
                                         static_cast<ulong>(run.end - 1));
        LogF(host_, "Flash still differs from the image in %s after %u rewrites\n", where.c_str(),
             static_cast<unsigned>(kCheckBudget));
        host_.facts.failure_cause =
            Format("flash differs from the image in %s after %u rewrites", where.c_str(),
                   static_cast<unsigned>(kCheckBudget));
        return ERR_VERIFY_DIFFERENCE;
      }
      --check_budget_;
      again = true;
      return SUCCESS;
    }
    check_budget_ = kCheckBudget;
    return SUCCESS;
  }

  LoaderJob& job_;
  WorkerContext& host_;
  const FlashPlan& plan_;
  const bool different_only_;

  bool opened_ = false;  // plan_.sectors[open_] is open on the handset
  std::size_t open_ = 0;
  std::uint32_t close_budget_ = kCloseBudget;
  std::uint64_t bytes_written_ = 0;

  // A USB handset's chunks sent since the last check, as runs of
  // consecutive addresses.
  struct UncheckedRun {
    std::uint32_t start;
    std::uint64_t end;  // one past the last byte
    std::uint32_t chunks;
  };
  std::vector<UncheckedRun> unchecked_;
  std::uint32_t check_budget_ = kCheckBudget;
};

// After a walk that went through: the last sector closed, the read-back when
// asked for, then "DONE".
ResultCode EndProgramming(LoaderJob& job, const SectorWalk& walk, const FlashPlan& plan) {
  if (walk.sector_opened()) {
    const PlannedSector& open = walk.open_sector();
    if (ResultCode closed = CloseWithRetries(job, open.chip, open.sector, CloseVariant::kPlain); closed != SUCCESS) {
      return closed;
    }
  }
  if (job.settings.verify_after) {
    if (ResultCode checked = ReadBackFlash(job, plan); checked != SUCCESS) return checked;
  } else {
    // A success then rests on the loader's acknowledgements alone.
    LogF(job.host, "Read-back skipped: Verify after download is off\n");
  }
  if (walk.bytes_written() == 0 && plan.write_bytes > 0) {
    // Only "Different Only" skips bytes; say so rather than look like a write.
    LogF(job.host, "Different Only: every sector already holds the image, nothing written\n");
  }
  FLCmdDone(job);
  return SUCCESS;
}

}  // namespace

std::uint32_t ProgramChunkSize(const LoaderJob& job) {
  std::uint32_t chunk = kSmallChunk;
  if (!job.host.small_transfers() && job.link_baud > 115200) {
    chunk = job.traits().fast_chunk;
  }
  // A loader that reports no TX size is not capped (a cap of 0 would never finish).
  if (job.flash.max_tx_size > 0) chunk = std::min(chunk, job.flash.max_tx_size);
  return chunk;
}

ResultCode ProgramFlash(LoaderJob& job) {
  WorkerContext& host = job.host;
  const DownloadSettings& s = job.settings;
  job.progress = 0;
  if (!CheckDataInsideFlash(job.flash, job.regions.data(), static_cast<std::uint32_t>(job.regions.size()), host)) {
    return ERR_RANGE_OUTSIDE_FLASH;
  }

  const std::vector<MemRegion> reserved(s.reserved.view().begin(), s.reserved.view().end());
  LogReservedRegions(job, reserved);
  const std::optional<FlashPlan> plan = PlanFlash(job.flash, job.regions, reserved, PlanOptionsOf(job));
  if (!plan) return ERR_UNKNOWN;
  if (s.erase_unused) {
    LogEraseUnusedRegions(job, plan->regions);
    job.regions = plan->regions;
  }

  LogF(host, "Data to be transferred: %s\n", SizeText(static_cast<std::uint32_t>(plan->write_bytes)).c_str());
  LogF(host, " ============ Loading Flash ==============\n");
  host.PostStage(JobStage::kProgramming);

  // Setup is sent again at once, without a sync in between.
  const RetryRules setup_rules{
      .attempts = kSetupAttempts, .retry_text = "Setup\n", .give_up_text = "Giving up on Setup\n"};
  if (ResultCode rc = RetryStep(job, setup_rules, [&] { return FLCmdSetup(job); }); rc != SUCCESS) return rc;
  if (host.AbortRequested()) return ERR_ABORT;

  SectorWalk walk(job, *plan);
  if (ResultCode walked = walk.Run(); walked != SUCCESS) return walked;
  return EndProgramming(job, walk, *plan);
}

}  // namespace torvane
