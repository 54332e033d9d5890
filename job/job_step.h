#pragma once
// The job-step operation the worker calls twice per job: mode 3 connects
// (boot loader talk and flash loader hand-over), mode 0 programs or, with
// the verify mode option, verifies; mode 1 verifies. The loader provides the
// real one; anything else (a test, a demo) may stand in.

#include <cstdint>

#include "image/result_code.h"

namespace torvane {

class CTorvaneThread;
struct DownloadSettings;

inline constexpr std::uint32_t kJobModeWrite = 0;
inline constexpr std::uint32_t kJobModeVerify = 1;
inline constexpr std::uint32_t kJobModeConnect = 3;

class JobStep {
 public:
  virtual ~JobStep() = default;
  // Runs on the worker's thread with the worker's open download link, log
  // and abort flag. Returns SUCCESS or the step's code (ERR_ABORT after a
  // stop request).
  virtual ResultCode RunJobStep(CTorvaneThread& worker, DownloadSettings& settings,
                                std::uint32_t mode) = 0;
};

}  // namespace torvane
