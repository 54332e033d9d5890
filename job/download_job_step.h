#pragma once
// The real job step: mode 3 brings the handset from its boot ROM to an
// identified, synchronised flash loader; mode 0 programs (or, with the verify
// mode option, verifies); mode 1 verifies. What the connect step learns is
// kept for the steps that follow in the same job, so each worker needs its
// own DownloadJobStep. Modes 0 and 1 without a connect step before them in
// the same job have no flash loader to talk to and give ERR_PROTOCOL.

#include <cstdint>
#include <memory>

#include "job/job_step.h"

namespace torvane {

struct LoaderJob;

class DownloadJobStep : public JobStep {
 public:
  DownloadJobStep();
  ~DownloadJobStep() override;

  ResultCode RunJobStep(WorkerContext& worker, DownloadSettings& settings, JobMode mode) override;

 private:
  std::unique_ptr<LoaderJob> job_;
};

}  // namespace torvane
