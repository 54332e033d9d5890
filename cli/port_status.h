#pragma once
// A port of the headless station as its lines, results and summary show it:
// its slot's status from the model with the figures the CLI keeps beside it,
// and the counts a loop's lines agree on.

#include <cstdint>
#include <optional>
#include <string>

#include "job/slot_status.h"

namespace torvane::cli {

// A port's line: its slot's status from the model, with the figures of the
// image bytes the CLI shows beside it.
struct PortStatus : SlotStatus {
  std::string name;  // "COM5" or the device path
  std::uint32_t com_number = 0;  // 0 for a device path
  // Image bytes the job sent (complete once it finished); all jobs' sum.
  std::uint64_t bytes = 0;
  std::uint64_t total_bytes = 0;
  // The last NVM phase a job of the port reported (unset before any).
  std::optional<NvmPhase> nvm_phase{};
  // Jobs of the port that ended cancelled (the model counts the others).
  std::uint32_t cancelled_jobs = 0;
};

// The failed jobs of a loop's port as the CLI counts them: those that met a
// handset and those whose port did not open (a fault of the port); jobs
// that met no handset are counted apart.
std::uint32_t FailedJobs(const SlotStatus& status);
// Every job of a loop's port that has ended.
std::uint32_t EndedJobs(const PortStatus& port);
// "pass 12 fail 1", with " (1 port fault)" when the port did not open and
// " no handset 3" when pings went unanswered: the counts every line, result
// and streak alarm of a loop agree with.
std::string LoopCountsText(const SlotStatus& status);

// A finished job's result as the lines and the summary table show it: the
// operator text, with kNotReadBackText beside that of a pass whose flash was
// not read back ("DOWNLOAD OK (NOT READ BACK)").
std::string ShownResult(const SlotStatus& status);

}  // namespace torvane::cli
