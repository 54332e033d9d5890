#include "job/job_recorder.h"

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

}  // namespace torvane
