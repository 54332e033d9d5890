#pragma once
// What the loader protocols, the job step and the NVM reset see of the worker
// that runs them: the link, the two log outputs, the stop flag, the console
// posts and the relay step. Nothing else of the worker reaches them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/result_code.h"
#include "loader/job_facts.h"
#include "platform/console_sink.h"
#include "platform/line_log.h"
#include "platform/printf_format.h"

namespace torvane {

class DownloadLink;

// WriteLine (from LineLog) goes to the port log and the slot's log view; the
// other two reach one of them only.
class WorkerContext : public LineLog {
 public:
  virtual DownloadLink& link() = 0;
  virtual void PortLogOnly(std::string_view text) = 0;
  virtual void ViewOnly(std::string_view text) = 0;

  // The slot's stop request. Waits do not end early on it; their outcome
  // becomes ERR_ABORT.
  virtual bool AbortRequested() const = 0;
  // Sleeps `duration`; true when a stop request cut the sleep short.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration) = 0;

  // 0 for a port named by its device path.
  virtual std::uint32_t com_number() const = 0;
  virtual std::uint32_t slot_index() const = 0;
  // What the log texts call the port: "COM<n>", or the device path of a
  // port named by its path.
  virtual std::string port_name() const;

  // Reports to the console for the worker's slot.
  virtual void PostProgress(std::uint32_t percent) = 0;
  virtual void PostStage(JobStage stage) = 0;
  virtual void PostNvmPhase(NvmPhase phase) = 0;
  // A failure a step reports before the job's end (the NVM reset's service
  // port that did not open); the job's end may still report another.
  virtual void PostFailure(ResultCode code) = 0;

  // A retrying step's state for the front end (ConsoleSink::RetryState).
  virtual void PostRetry(std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
    (void)attempt, (void)attempts, (void)reason;
  }

  // The download baud rate chosen on the console.
  virtual std::uint32_t target_baud() const = 0;
  // True with the old jig: the ping phase then leaves the supply relays alone.
  virtual bool old_jig() const = 0;
  // Marks the slot busy and switches its supply relay, under the
  // digital-output lock (new jig, once per ping phase).
  virtual void SwitchSupplyOn() = 0;
  // Image bytes the flash loader has taken and acknowledged (TXDT data),
  // for the front end's figures; sent again after a retry, counted again.
  virtual void AddBytesSent(std::uint32_t count) { (void)count; }
  // The oldest Windows family moves data in small chunks only.
  virtual bool small_transfers() const { return false; }

  // Filled by the loader steps on the worker's thread; the worker clears it
  // at each job's start and reads it for the job's record at the end.
  JobFacts facts;
};

void PortLogF(WorkerContext& host, const char* fmt, ...) TORVANE_PRINTF_FORMAT(2, 3);
void ViewF(WorkerContext& host, const char* fmt, ...) TORVANE_PRINTF_FORMAT(2, 3);

}  // namespace torvane
