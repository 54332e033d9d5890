/*
 * Derives the counts the CLI shows for a loop's port. Port faults count as failures. Ended jobs
 * add passes, failures, unanswered and cancelled jobs. The shown result marks passes that were not
 * read back.
 */
#include "cli/port_status.h"

#include "platform/text.h"

namespace torvane::cli {

std::uint32_t FailedJobs(const SlotStatus& status) { return status.failures + status.port_faults; }

std::uint32_t EndedJobs(const PortStatus& port) {
  return port.passes + FailedJobs(port) + port.unanswered + port.cancelled_jobs;
}

std::string LoopCountsText(const SlotStatus& status) {
  // E.g. 12 passes, 1 failure and 1 port fault give "pass 12 fail 2 (1 port fault)".
  std::string text = Format("pass %u fail %u", static_cast<unsigned>(status.passes),
                            static_cast<unsigned>(FailedJobs(status)));
  if (status.port_faults > 0) {
    text += Format(" (%u port fault%s)", static_cast<unsigned>(status.port_faults), status.port_faults == 1 ? "" : "s");
  }
  if (status.unanswered > 0) text += Format(" no handset %u", static_cast<unsigned>(status.unanswered));
  return text;
}

std::string ShownResult(const SlotStatus& status) {
  if (!status.passed_without_read_back()) return status.result;
  return status.result + " (" + kNotReadBackText + ")";
}

}  // namespace torvane::cli
