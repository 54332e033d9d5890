#include "loader/sector_walk.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "image/flash_range.h"
#include "image/size_text.h"
#include "loader/flash_commands.h"
#include "loader/flash_loader_framing.h"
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

std::uint64_t TotalBytes(const std::vector<MemRegion>& list) {
  std::uint64_t total = 0;
  for (const MemRegion& r : list) total += RegionSize(r);
  return total;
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
void TakeEraseUnusedRegions(LoaderJob& job, const std::vector<MemRegion>& reserved) {
  LogF(job.host, "Erase unused' option is ENABLED !\n");
  std::vector<MemRegion> chips;
  for (std::uint32_t c = 0; c < job.flash.chip_count; ++c) {
    chips.push_back({job.flash.devices[c].base_address, job.flash.devices[c].last_address});
  }
  SubtractRegions(chips, reserved);
  job.regions = chips;
  if (job.regions.size() == 1) {
    LogF(job.host, "1 memory region has to be flashed:\n");
  } else {
    LogF(job.host, "%u memory regions have to be flashed:\n", static_cast<unsigned>(job.regions.size()));
  }
  LogRegionList(job, job.regions);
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

// A place in the walk: which region, where in it, and the progress there.
struct WalkPos {
  std::size_t region = 0;
  std::uint64_t address = 0;
  std::uint64_t left = 0;
  std::uint64_t done = 0;
};

class SectorWalk {
 public:
  SectorWalk(LoaderJob& job, std::uint64_t total, std::uint32_t chunk)
      : job_(job), host_(job.host), total_(total), chunk_(chunk), different_only_(job.settings.different_only) {}

  ResultCode Run() {
    const std::vector<MemRegion>& regions = job_.regions;
    if (regions.empty()) return SUCCESS;
    EnterRegion(0, 0);
    for (;;) {
      if (pos_.left == 0) {
        if (pos_.region + 1 >= regions.size()) return SUCCESS;
        EnterRegion(pos_.region + 1, pos_.done);
        continue;
      }
      const ResultCode rc = Step();
      if (rc != SUCCESS) return rc;
    }
  }

  // Image bytes the walk sent (a rewritten range counts again).
  std::uint64_t bytes_written() const { return bytes_written_; }
  // The sector still open when the walk ends.
  bool sector_opened() const { return opened_; }
  std::uint32_t open_chip() const { return open_chip_; }
  std::uint32_t open_sector() const { return open_sector_; }

 private:
  // The restart point stays where the walk entered the current sector, also
  // when the region begins inside it: the open a difference leads to erases
  // the whole sector, so every region in it has to be written again.
  void EnterRegion(std::size_t index, std::uint64_t done) {
    const MemRegion& r = job_.regions[index];
    pos_ = {index, r.start, RegionSize(r), done};
    compare_ = different_only_;
  }

  // Goes back to an earlier place; the rest of its region is written.
  void Rewind(const WalkPos& to) {
    pos_ = to;
    compare_ = false;
    has_open_ = false;
    opened_ = false;
  }

  ResultCode Step() {
    const auto address = static_cast<std::uint32_t>(pos_.address);
    std::uint32_t chip = 0, sector = 0;
    if (!FindFlashSector(job_.flash, address, &chip, &sector)) return ERR_UNKNOWN;

    if (has_open_ && chip == open_chip_ && sector == open_sector_) {
      if (opened_ && different_only_) compare_ = false;
    } else {
      if (opened_) {
        const ResultCode rc = job_.usb_model ? CloseWithRetries(job_, open_chip_, open_sector_, CloseVariant::kUsb)
                                             : CloseSector(job_, open_chip_, open_sector_);
        if (rc != SUCCESS) {
          if ((rc == ERR_CMD_FAILED || rc == ERR_TIMEOUT) && close_budget_ > 0) {
            if (FLSync(job_) != SUCCESS) return rc;
            --close_budget_;
            Rewind(entry_);
            return SUCCESS;
          }
          return rc;
        }
        close_budget_ = kCloseBudget;
        opened_ = false;
        if (job_.usb_model) {
          bool rewound = false;
          if (ResultCode check = ReadBack(rewound); check != SUCCESS) return check;
          if (rewound) return SUCCESS;
        }
      }
      entry_ = pos_;
      if (ResultCode rc = EnterSector(chip, sector); rc != SUCCESS) return rc;
    }
    return Chunk();
  }

  // Steps 3c-3g: geometry, the "Sector:" line, the open.
  ResultCode EnterSector(std::uint32_t chip, std::uint32_t sector) {
    const FlashDevice& dev = job_.flash.devices[chip];
    sector_start_ = dev.base_address + dev.boundaries[sector];
    sector_size_ = dev.boundaries[sector + 1] - dev.boundaries[sector];
    const MemRegion& region = job_.regions[pos_.region];
    const std::uint64_t sector_last = static_cast<std::uint64_t>(sector_start_) + sector_size_ - 1;
    const std::uint32_t flags = region.start <= sector_start_ && region.end >= sector_last ? kSectorWhole : kSectorPart;
    if (!different_only_ || compare_) {
      LogF(host_, "Sector: %u/%u\n", static_cast<unsigned>(chip), static_cast<unsigned>(sector));
    }
    if (!compare_) {
      if (ResultCode rc = OpenWithRetries(job_, chip, sector, sector_start_, sector_size_, flags); rc != SUCCESS) {
        return rc;
      }
      opened_ = true;
    }
    has_open_ = true;
    open_chip_ = chip;
    open_sector_ = sector;
    if (different_only_) restart_ = pos_;
    return SUCCESS;
  }

  ResultCode Chunk() {
    std::uint64_t length = std::min<std::uint64_t>(pos_.left, compare_ ? kCompareChunk : chunk_);
    const std::uint64_t sector_end = static_cast<std::uint64_t>(sector_start_) + sector_size_;
    if (pos_.address + length >= sector_end) length = sector_end - pos_.address;
    const auto address = static_cast<std::uint32_t>(pos_.address);
    const auto n = static_cast<std::uint32_t>(length);

    if (compare_) {
      const ResultCode rc = CompareWithRetries(job_, address, n, "VerifyData\n", false);
      if (rc == ERR_VERIFY_DIFFERENCE) {
        Rewind(restart_);
        return SUCCESS;
      }
      if (rc != SUCCESS) return rc;
    } else if (ResultCode rc = Send(address, n); rc != SUCCESS) {
      return rc;
    }

    pos_.address += length;
    pos_.left -= length;
    pos_.done += length;
    const auto percent = total_ > 0 ? static_cast<std::uint32_t>(static_cast<double>(pos_.done) * 100.0 /
                                                                 static_cast<double>(total_))
                                    : 0;
    if (percent != job_.progress) {
      job_.progress = percent;
      host_.PostProgress(percent);
    }
    LogF(host_, "%s  Transfer Size : %d(Bytes)\t%d%%\n", host_.port_name().c_str(), static_cast<int>(n),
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
      if (chunks_since_check_ == 0) first_unchecked_ = pos_;
      ++chunks_since_check_;
      unchecked_end_ = pos_.address + n;
    }
    return SUCCESS;
  }

  // USB handsets: after a close, read back what was written since the last
  // check. The range runs from the first unchecked chunk to the end of the
  // last, so chunks of different lengths are covered exactly.
  ResultCode ReadBack(bool& rewound) {
    rewound = false;
    if (chunks_since_check_ == 0) return SUCCESS;
    const int count = static_cast<int>(chunks_since_check_);
    const auto start = static_cast<std::uint32_t>(first_unchecked_.address);
    const auto length = static_cast<std::uint32_t>(unchecked_end_ - first_unchecked_.address);
    chunks_since_check_ = 0;
    const ResultCode rc =
        CompareWithRetries(job_, start, length, Format("VerifyData, VerifyCount : %d\n", count), true);
    if (rc == SUCCESS) {
      compare_ = false;
      return SUCCESS;
    }
    if (rc != ERR_VERIFY_DIFFERENCE) return rc;
    // Write the checked range again: re-open its sector and continue there.
    Rewind(first_unchecked_);
    rewound = true;
    return SUCCESS;
  }

  LoaderJob& job_;
  WorkerContext& host_;
  const std::uint64_t total_;
  const std::uint32_t chunk_;
  const bool different_only_;

  WalkPos pos_, entry_, restart_;
  bool compare_ = false;
  bool has_open_ = false;  // a current sector exists (opened, or being compared)
  bool opened_ = false;    // the current sector was opened on the handset
  std::uint32_t open_chip_ = 0, open_sector_ = 0;
  std::uint32_t sector_start_ = 0, sector_size_ = 0;
  std::uint32_t close_budget_ = kCloseBudget;
  std::uint64_t bytes_written_ = 0;

  std::uint32_t chunks_since_check_ = 0;
  WalkPos first_unchecked_;
  std::uint64_t unchecked_end_ = 0;
};

// After a walk that went through: the last sector closed, the read-back when
// asked for, then "DONE".
ResultCode EndProgramming(LoaderJob& job, const SectorWalk& walk, std::uint64_t total) {
  if (walk.sector_opened()) {
    if (ResultCode closed = CloseWithRetries(job, walk.open_chip(), walk.open_sector(), CloseVariant::kPlain);
        closed != SUCCESS) {
      return closed;
    }
  }
  if (job.settings.verify_after) {
    if (ResultCode checked = ReadBackFlash(job); checked != SUCCESS) return checked;
  } else {
    // A success then rests on the loader's acknowledgements alone.
    LogF(job.host, "Read-back skipped: Verify after download is off\n");
  }
  if (walk.bytes_written() == 0 && total > 0) {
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
  if (s.erase_unused) TakeEraseUnusedRegions(job, reserved);
  const std::uint64_t total = TotalBytes(job.regions);

  LogF(host, "Data to be transferred: %s\n", SizeText(static_cast<std::uint32_t>(total)).c_str());
  LogF(host, " ============ Loading Flash ==============\n");
  host.PostStage(JobStage::kProgramming);

  // Setup is sent again at once, without a sync in between.
  const RetryRules setup_rules{
      .attempts = kSetupAttempts, .retry_text = "Setup\n", .give_up_text = "Giving up on Setup\n"};
  if (ResultCode rc = RetryStep(job, setup_rules, [&] { return FLCmdSetup(job); }); rc != SUCCESS) return rc;
  if (host.AbortRequested()) return ERR_ABORT;

  SectorWalk walk(job, total, ProgramChunkSize(job));
  if (ResultCode walked = walk.Run(); walked != SUCCESS) return walked;
  return EndProgramming(job, walk, total);
}

}  // namespace torvane
