#pragma once
// A worker's job as it ended, and the record it makes of it: a pure function
// of what the worker kept, the settings the job ran with and what the loader
// steps learnt, so the record's fields are decided in one place.

#include <chrono>
#include <cstdint>
#include <string>

#include "image/result_code.h"
#include "job/job_recorder.h"
#include "loader/job_facts.h"
#include "platform/console_sink.h"

namespace torvane {

struct DownloadSettings;

// What the worker itself knows of a job at its end.
struct EndedJob {
  std::string station;
  std::uint32_t slot_index = 0;  // 0-based
  std::uint32_t com_number = 0;  // 0 for a port named by its path
  std::string device;            // the device the link opened
  std::uint32_t baud = 0;        // the console's "Baud Rate"
  bool power_control = false;
  bool verify_after = true;  // the job's read-back option, taken at its start
  std::chrono::system_clock::time_point started{};
  std::chrono::system_clock::time_point ended{};
  // SUCCESS, ERR_ABORT for a stop, else the job's first failure, with the
  // phase and cause it was reported with.
  ResultCode result = SUCCESS;
  JobFailure failure;
  std::uint64_t bytes_sent = 0;  // image bytes of this job alone
  NvmOutcome nvm = NvmOutcome::kNotRun;
};

// The job's record: slot 1-based, versions as "V2.1" (empty when not
// reached), the recipe only when one was in force, phase and cause only for
// a failure.
JobRecord JobRecordOf(const EndedJob& job, const DownloadSettings& settings, const JobFacts& facts);

}  // namespace torvane
