#include "job/job_recorder.h"

#include "platform/profile.h"
#include "platform/text.h"

namespace torvane {

const char* NvmOutcomeName(NvmOutcome outcome) {
  switch (outcome) {
    case NvmOutcome::kNotRun: return "not run";
    case NvmOutcome::kOk: return "ok";
    case NvmOutcome::kFailed: return "failed";
    case NvmOutcome::kStopped: return "stopped";
  }
  return "not run";
}

const char* JobOutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kPassed: return "passed";
    case JobOutcome::kFailed: return "failed";
    case JobOutcome::kNoHandset: return "no handset";
    case JobOutcome::kCancelled: return "cancelled";
  }
  return "failed";
}

JobOutcome OutcomeOf(std::uint32_t result, bool handset_answered) {
  if (result == 0) return JobOutcome::kPassed;
  if (result == 3) return JobOutcome::kCancelled;  // ERR_ABORT
  return handset_answered ? JobOutcome::kFailed : JobOutcome::kNoHandset;
}

RecordsConfig ReadRecordsConfig(const std::string& program_dir) {
  // A connection string may be longer than the profile reader's usual cut.
  constexpr std::size_t kMaxStoreText = 4096;
  const ProfileFile config = ProfileFile::Load(program_dir + kRecordsConfigFile);
  // The station's name is a text of labels, pages and records; the store
  // may be a file's path and stays as written.
  return {config.GetString("Records", "Store", "", kMaxStoreText),
          ValidUtf8(config.GetString("Records", "Station", ""))};
}

}  // namespace torvane
