#include "loader/step_retry.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "loader/loader_job.h"
#include "platform/text.h"

namespace torvane {

namespace {

void Log(LoaderJob& job, RetryLog where, std::string_view text) {
  if (where == RetryLog::kPortLog) {
    job.host.PortLogOnly(text);
  } else {
    job.host.WriteLine(text);
  }
}

bool Ends(const RetryRules& rules, ResultCode rc) {
  return rc == SUCCESS || std::find(rules.final_results.begin(), rules.final_results.end(), rc) !=
                              rules.final_results.end();
}

enum class Next { kAttempt, kSkipAttempt, kEnd };

// The resynchronisation between two attempts; `*result` is the step's result
// when it says kEnd.
Next Resync(LoaderJob& job, const RetryRules& rules, ResultCode* result) {
  const ResultCode sync = rules.resync(job);
  if (rules.pause == RetryPause::kAfterResync || (rules.pause == RetryPause::kAfterGoodResync && sync == SUCCESS)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rules.pause_ms));
  }
  if ((sync == ERR_ABORT && rules.resync_abort_ends) || (rules.stop_check_after_resync && job.host.AbortRequested())) {
    *result = ERR_ABORT;
    return Next::kEnd;
  }
  if (sync == SUCCESS || rules.on_resync_failure == ResyncFailure::kIgnore) return Next::kAttempt;
  if (rules.resync_failed_text != nullptr) Log(job, rules.log, rules.resync_failed_text);
  switch (rules.on_resync_failure) {
    case ResyncFailure::kSkipAttempt: return Next::kSkipAttempt;
    case ResyncFailure::kReturnIt: *result = sync; return Next::kEnd;
    default: *result = ERR_PROTOCOL; return Next::kEnd;
  }
}

// What the failed attempt's exchange said went wrong, else its result.
std::string Reason(const LoaderJob& job, ResultCode rc) {
  const std::string& problem = job.host.facts.last_problem;
  return problem.empty() ? ResultCodeSymbol(rc) : problem;
}

// The front end hears of the step's retries while they run, and once when
// they are over, whatever the way out.
class RetryShown {
 public:
  explicit RetryShown(LoaderJob& job) : job_(job) {}
  ~RetryShown() {
    if (shown_) job_.host.PostRetry(0, 0, {});
  }
  RetryShown(const RetryShown&) = delete;
  RetryShown& operator=(const RetryShown&) = delete;

  void Show(std::uint32_t attempt, std::uint32_t attempts, const std::string& reason) {
    job_.host.PostRetry(attempt, attempts, reason);
    shown_ = true;
  }

 private:
  LoaderJob& job_;
  bool shown_ = false;
};

}  // namespace

ResultCode RetryStep(LoaderJob& job, const RetryRules& rules, const std::function<ResultCode()>& attempt) {
  const auto started = std::chrono::steady_clock::now();
  RetryShown shown(job);
  ResultCode rc = attempt();
  // A failed resynchronisation may skip attempts: the cause counts those made.
  std::uint32_t tries = 1;
  std::string reason;
  for (std::uint32_t n = 1;; ++n) {
    if (Ends(rules, rc)) {
      // A step that went through leaves no problem behind for a later one.
      if (rc == SUCCESS) job.host.facts.last_problem.clear();
      return rc;
    }
    reason = Reason(job, rc);
    const bool last = n >= rules.attempts;
    if (last && !(rules.resync_after_last && rules.resync != nullptr)) break;
    if (n == 1 && rules.stop_check_before_retries && job.host.AbortRequested()) return ERR_ABORT;
    if (!last && !rules.retry_text.empty()) {
      Log(job, rules.log, Format("Retry %u: %s", static_cast<unsigned>(n), rules.retry_text.c_str()));
    }
    if (rules.resync != nullptr) {
      ResultCode ended = rc;
      const Next next = Resync(job, rules, &ended);
      if (next == Next::kEnd) return ended;
      if (next == Next::kSkipAttempt) continue;
    }
    if (last) break;
    shown.Show(tries + 1, rules.attempts, reason);
    rc = attempt();
    ++tries;
  }
  if (rules.give_up_text != nullptr) {
    Log(job, rules.log, rules.give_up_text);
    // A present but silent handset: the result says what the retries cost.
    std::string step(rules.give_up_text);
    while (!step.empty() && (step.back() == '\n' || step.back() == ' ')) step.pop_back();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    job.host.facts.failure_cause =
        Format("%s after %u %s in %.1f s (last: %s)", step.c_str(), static_cast<unsigned>(tries),
               tries == 1 ? "try" : "tries", seconds, reason.c_str());
  }
  return rules.give_up_result.value_or(rc);
}

}  // namespace torvane
