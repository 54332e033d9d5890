#pragma once
// Repeating a failed loader step. Every retrying wrapper of the loader
// protocols is one set of rules for RetryStep: its budget, the results that
// end it at once, its resynchronisation and pause, and its log texts, which
// differ from wrapper to wrapper down to the line ends and are kept so.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/result_code.h"

namespace torvane {

struct LoaderJob;

// Where a wrapper's lines go.
enum class RetryLog {
  kBoth,      // port log and the slot's log view
  kPortLog,   // port log only
};

// What a failed resynchronisation does.
enum class ResyncFailure {
  kIgnore,          // go on as if it had worked
  kSkipAttempt,     // log the text and go on to the next retry without an attempt
  kProtocolError,   // log the text (if any) and end with ERR_PROTOCOL
  kReturnIt,        // end with the resynchronisation's own result
};

enum class RetryPause {
  kNone,
  kAfterResync,      // after every resynchronisation
  kAfterGoodResync,  // only after one that worked
};

struct RetryRules {
  std::uint32_t attempts = 1;
  // Results besides SUCCESS that end the attempts at once; they are returned.
  std::vector<ResultCode> final_results = {ERR_ABORT};
  // A stop request ends the step before its first retry.
  bool stop_check_before_retries = false;

  RetryLog log = RetryLog::kBoth;
  // The retry line is "Retry %u: " followed by this text; empty: no line.
  std::string retry_text{};

  // Run between attempts; nullptr: the step is simply sent again.
  ResultCode (*resync)(LoaderJob&) = nullptr;
  // Resynchronise after the last failed attempt too, before giving up.
  bool resync_after_last = false;
  // A resynchronisation that ends in ERR_ABORT ends the step with it.
  bool resync_abort_ends = false;
  // A stop request seen after a resynchronisation ends the step.
  bool stop_check_after_resync = false;
  ResyncFailure on_resync_failure = ResyncFailure::kIgnore;
  const char* resync_failed_text = nullptr;  // logged as it stands; nullptr: no line
  RetryPause pause = RetryPause::kNone;
  std::uint32_t pause_ms = 0;

  // Logged as it stands when the budget is used up; nullptr: no line.
  const char* give_up_text = nullptr;
  // The result then; nothing: the last attempt's result.
  std::optional<ResultCode> give_up_result = ERR_TOO_MANY_RETRIES;
};

// Runs `attempt` until it succeeds, returns one of the final results, or the
// rules' budget is used up. Between two attempts, in this order: the stop
// check (before the first retry, when asked), "Retry %u: <retry_text>" with
// the retry's number from 1, the resynchronisation and its pause, the checks
// after it. With `resync_after_last` the last failure is resynchronised too.
// A used-up budget logs the give-up text and returns the give-up result.
ResultCode RetryStep(LoaderJob& job, const RetryRules& rules, const std::function<ResultCode()>& attempt);

}  // namespace torvane
