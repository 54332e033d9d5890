#include "loader/fourcc_wait.h"

#include <chrono>

#include "loader/download_link.h"
#include "loader/loader_job.h"

namespace torvane {

ResultCode WaitFor4CCs(LoaderJob& job, std::uint32_t count, const FourCC* words, std::uint32_t timeout_ms,
                       FourCC* matched) {
  DownloadLink& link = job.host.link();
  const std::uint32_t previous = link.SetReadTimeout(kScanReadTimeoutMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint32_t window = 0;
  ResultCode rc = ERR_TIMEOUT;
  for (bool done = false; !done;) {
    std::uint8_t byte = 0;
    if (link.Receive(&byte, 1) == 1) {
      window = window >> 8 | static_cast<std::uint32_t>(byte) << 24;
      if (job.family == 1 && window == kFlRspAstray) {
        LogF(job.host, "WaitFor4CCs failed(FL_RSP_ASTRAY)\n");
        break;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        if (window == words[i]) {
          if (matched != nullptr) *matched = words[i];
          rc = SUCCESS;
          done = true;
          break;
        }
      }
    }
    if (!done && std::chrono::steady_clock::now() > deadline) break;
  }
  if (job.host.AbortRequested()) rc = ERR_ABORT;
  link.SetReadTimeout(previous);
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
