#include "loader/fourcc_wait.h"

#include <chrono>

#include "loader/download_link.h"
#include "loader/link_io.h"
#include "loader/loader_job.h"

namespace torvane {

namespace {

// Reads byte by byte until the window of the last four bytes is one of
// `words`, the deadline passes, or (where the family has it) the loader's
// astray mark comes.
ResultCode Scan(LoaderJob& job, std::uint32_t count, const FourCC* words, std::uint32_t timeout_ms,
                FourCC* matched) {
  DownloadLink& link = job.host.link();
  const ScopedReadTimeout scan_reads(link, kScanReadTimeoutMs);
  const bool watches_astray = job.traits().watches_astray;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint32_t window = 0;
  for (;;) {
    std::uint8_t byte = 0;
    if (link.Receive(&byte, 1) == 1) {
      window = window >> 8 | static_cast<std::uint32_t>(byte) << 24;
      if (watches_astray && window == kFlRspAstray) {
        LogF(job.host, "WaitFor4CCs failed(FL_RSP_ASTRAY)\n");
        job.host.facts.last_problem = "the flash loader lost its way (\"?!!?\")";
        return ERR_TIMEOUT;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        if (window == words[i]) {
          if (matched != nullptr) *matched = words[i];
          return SUCCESS;
        }
      }
    }
    // A device that has gone answers nothing more: the job ends now (the
    // worker tells it from a stop), not at the deadline.
    if (link.device_gone()) return ERR_ABORT;
    if (std::chrono::steady_clock::now() > deadline) return ERR_TIMEOUT;
  }
}

}  // namespace

ResultCode WaitFor4CCs(LoaderJob& job, std::uint32_t count, const FourCC* words, std::uint32_t timeout_ms,
                       FourCC* matched) {
  ResultCode rc = Scan(job, count, words, timeout_ms, matched);
  if (job.host.AbortRequested()) rc = ERR_ABORT;
  if (rc != SUCCESS && rc != ERR_ABORT) {
    char name[kResultCodeNameSize];
    LogF(job.host, "1. WaitFor4CCs failed: %s (%u)\n", ResultCodeName(rc, name), static_cast<unsigned>(rc));
  }
  return rc;
}

ResultCode WaitFor4CC(LoaderJob& job, FourCC word, std::uint32_t timeout_ms) {
  return WaitFor4CCs(job, 1, &word, timeout_ms, nullptr);
}

}  // namespace torvane
