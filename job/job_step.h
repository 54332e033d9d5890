#pragma once
// The job-step operation the worker calls twice per job: mode 3 connects
// (boot loader talk and flash loader hand-over), mode 0 programs or, with
// the verify mode option, verifies; mode 1 verifies. The loader provides the
// real one; anything else (a test, a demo) may stand in.

#include <cstdint>

#include "image/result_code.h"

namespace torvane {

class WorkerContext;
struct DownloadSettings;

enum class JobMode : std::uint32_t {
  kWrite = 0,
  kVerify = 1,
  kConnect = 3,
};

class JobStep {
 public:
  virtual ~JobStep() = default;
  // Runs on the worker's thread with the worker's open download link, log
  // and abort flag. Returns SUCCESS or the step's code (ERR_ABORT after a
  // stop request).
  virtual ResultCode RunJobStep(WorkerContext& worker, DownloadSettings& settings, JobMode mode) = 0;
};

}  // namespace torvane
