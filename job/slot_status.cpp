/*
 * Turns the workers' reports into per-slot state. JobStarted clears the job's fields and snapshots
 * the counts, the phase reports move the slot through JobPhase via EnterPhase, and every end
 * report goes through Finish, which fills last_ended and recomputes the counts from that snapshot.
 * BarText, CountsText and FailureText read the state back as operator text. verify_ and
 * verify_after_ are read when each report or text is made, so a mode change shows in the texts
 * produced after it.
 */
#include "job/slot_status.h"

#include <algorithm>

#include "platform/text.h"

namespace torvane {

// Each of these name functions returns "unknown" for a value outside the cases its switch lists.
const char* JobPhaseName(JobPhase phase) {
  switch (phase) {
    case JobPhase::kReady: return "ready";
    case JobPhase::kConnect: return "connect";
    case JobPhase::kLoaders: return "loaders";
    case JobPhase::kProgramming: return "programming";
    case JobPhase::kVerify: return "verify";
    case JobPhase::kReadBack: return "read-back";
    case JobPhase::kNvm: return "NVM";
  }
  return "unknown";
}

const char* JobStageName(JobStage stage) {
  switch (stage) {
    case JobStage::kProgramming: return "programming";
    case JobStage::kReadBack: return "read-back";
    case JobStage::kWaitingForPower: return "power";
  }
  return "unknown";
}

const char* NvmPhaseName(NvmPhase phase) {
  switch (phase) {
    case NvmPhase::kWaitingForOthers: return "waiting";
    case NvmPhase::kResetRunning: return "reset";
    case NvmPhase::kSettling: return "settling";
  }
  return "unknown";
}

// Only kPowerCommandCycle has a name; every other command reads "unknown".
const char* PowerCommandName(std::uint32_t command) { return command == kPowerCommandCycle ? "cycle" : "unknown"; }

void SlotStatusModel::AddSlot(std::string port_name, std::uint32_t com_number) {
  slots_.emplace_back();
  // A new slot's label starts as the ready text of the mode in force when the slot is added.
  slots_.back().stage = verify_ ? "VERIFY READY" : "DOWNLOAD READY";
  ports_.push_back({std::move(port_name), com_number});
}

void SlotStatusModel::SetPort(std::size_t slot, std::string port_name, std::uint32_t com_number) {
  if (slot < ports_.size()) ports_[slot] = {std::move(port_name), com_number};
}

// Returns false and changes nothing, not even percent or phase_start, when the slot is already in
// `phase`. A real change restarts the phase clock and the percent and clears any retry text.
bool SlotStatusModel::EnterPhase(SlotStatus& s, JobPhase phase, Clock::time_point now) {
  if (s.phase == phase) return false;
  s.phase = phase;
  s.phase_start = now;
  s.percent = 0;
  s.retry.clear();
  return true;
}

void SlotStatusModel::RetryState(std::size_t slot, std::uint32_t attempt, std::uint32_t attempts,
                                 std::string_view reason) {
  SlotStatus* s = Find(slot);
  // Retry state is ignored for a slot with no running job, so a late report cannot put retry text
  // beside a finished result.
  if (s == nullptr || !s->running()) return;
  // Attempt 0 clears the text. Attempt 3 of 5 with reason "no answer" gives "retry 3/5: no
  // answer".
  s->retry = attempt == 0 ? std::string() : Format("retry %u/%u: ", static_cast<unsigned>(attempt),
                                                    static_cast<unsigned>(attempts)) + std::string(reason);
}

bool SlotStatusModel::JobStarted(std::size_t slot, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return false;
  // first_start is set only by the session's first job on the slot; later jobs keep it.
  if (!s->started) s->first_start = now;
  s->started = true;
  s->finished = s->succeeded = s->cancelled = s->over = false;
  // Fixed here from the modes in force: true only when neither verify mode nor verify-after is on.
  s->read_back_off = !verify_after_ && !verify_;
  s->code = SUCCESS;
  s->result.clear();
  s->fail_phase.clear();
  s->cause.clear();
  s->retry.clear();
  s->stage.clear();
  s->bar_percent = 0;
  // Finish starts from this snapshot on each end report, so a job that reports several ends is
  // counted once, by its last end.
  s->before = {s->passes, s->failures, s->unanswered, s->port_faults, s->failure_streak, s->streak_code};
  s->start = now;
  // The phase is set to kReady first, so EnterPhase always sees a change and JobStarted returns
  // true for any slot it finds.
  s->phase = JobPhase::kReady;
  return EnterPhase(*s, JobPhase::kConnect, now);
}

bool SlotStatusModel::WriteStepStarted(std::size_t slot, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  return s != nullptr && EnterPhase(*s, verify_ ? JobPhase::kVerify : JobPhase::kProgramming, now);
}

bool SlotStatusModel::Progress(std::size_t slot, std::uint32_t percent, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return false;
  // Progress before the write step is the loader uploads'.
  const bool changed = s->phase == JobPhase::kConnect && EnterPhase(*s, JobPhase::kLoaders, now);
  // A report of 130 is stored as 100.
  s->percent = std::min<std::uint32_t>(percent, 100);
  // bar_percent follows the percent only during programming or verify, so the loaders and the
  // read-back never overwrite the write step's figure.
  if (s->measured()) s->bar_percent = s->percent;
  if (s->phase == JobPhase::kVerify) s->stage = Format(" Verify %3d%%... ", static_cast<int>(s->percent));
  return changed;
}

bool SlotStatusModel::StageStarted(std::size_t slot, JobStage stage, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return false;
  switch (stage) {
    case JobStage::kProgramming: {
      s->stage = " PROGRAMMING FLASH! ";
      return EnterPhase(*s, JobPhase::kProgramming, now);
    }
    case JobStage::kReadBack: {
      // The read-back counts its own bytes from 0; the write's figure stays
      // in bar_percent for the phases after it.
      s->stage = " VERIFYING FLASH! ";
      return EnterPhase(*s, JobPhase::kReadBack, now);
    }
    case JobStage::kWaitingForPower: {
      // Not yet talking to the handset: the job stays where it started.
      s->stage = "WAIT FOR POWER SEQ!";
      return false;
    }
  }
  return false;
}

bool SlotStatusModel::NvmPhaseChanged(std::size_t slot, NvmPhase phase, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return false;
  switch (phase) {
    case NvmPhase::kWaitingForOthers: s->stage = "WAIT FOR OTHER D/L!"; break;
    case NvmPhase::kResetRunning: s->stage = "NVM FULL RESET!"; break;
    case NvmPhase::kSettling: s->stage = "WAIT FOR POWER ON!"; break;
  }
  // Every NVM sub-phase maps to the one kNvm phase. Only the first NVM report of a job returns
  // true and resets the percent; later ones change only the label.
  return EnterPhase(*s, JobPhase::kNvm, now);
}

void SlotStatusModel::JobSucceeded(std::size_t slot, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return;
  s->succeeded = true;
  s->cancelled = false;
  s->code = SUCCESS;
  Finish(*s, verify_ ? "VERIFY OK" : "DOWNLOAD OK", now);
}

void SlotStatusModel::JobStopped(std::size_t slot, Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return;
  s->cancelled = true;
  s->succeeded = false;
  s->code = ERR_ABORT;
  Finish(*s, verify_ ? "VERIFY CANCELED" : "DOWNLOAD CANCELED", now);
}

void SlotStatusModel::JobFailed(std::size_t slot, ResultCode code, const JobFailure& failure,
                                Clock::time_point now) {
  SlotStatus* s = Find(slot);
  if (s == nullptr) return;
  s->succeeded = s->cancelled = false;
  s->code = code;
  s->cause = failure.cause;
  s->fail_phase = failure.phase;
  // The operator text comes from FailureText, which depends on the code and the slot's port.
  Finish(*s, FailureText(slot, code), now);
}

void SlotStatusModel::JobOver(std::size_t slot) {
  if (SlotStatus* s = Find(slot)) s->over = true;
}

void SlotStatusModel::Finish(SlotStatus& s, std::string result, Clock::time_point now) {
  s.finished = true;
  s.end = now;
  s.retry.clear();
  s.result = std::move(result);
  // A job whose port did not open tried no handset: the port is at fault.
  const bool port_fault = !s.succeeded && !s.cancelled && s.code == ERR_COM && s.fail_phase == kPortOpenPhase;
  // A later end of the same job replaces what the first one left here.
  s.last_ended = SlotStatus::Ended{s.code,   s.succeeded,  s.cancelled, s.read_back_off, port_fault,
                                   s.result, s.fail_phase, s.cause,     s.start,         s.end};
  // A failed or cancelled job keeps the bar where it stopped.
  if (s.succeeded) s.percent = s.bar_percent = 100;
  // A job may report more than one end (a failure, then its stop, or two
  // failures of the NVM phase): the last one counts, once.
  s.passes = s.before.passes;
  s.failures = s.before.failures;
  s.unanswered = s.before.unanswered;
  s.port_faults = s.before.port_faults;
  s.failure_streak = s.before.failure_streak;
  s.streak_code = s.before.streak_code;
  // A cancelled job leaves every count, the streak included, at its value from before the job.
  if (s.cancelled) return;
  if (s.succeeded) {
    ++s.passes;
    s.failure_streak = 0;
    s.streak_code = SUCCESS;
    return;
  }
  ++s.failure_streak;
  s.streak_code = s.code;
  // A job that never got past the ping met no handset.
  if (port_fault) {
    ++s.port_faults;
  } else if (s.phase == JobPhase::kConnect) {
    ++s.unanswered;
  } else {
    ++s.failures;
    // last_failure changes only for failures counted in `failures`, never for unanswered jobs or
    // port faults.
    s.last_failure = s.code;
  }
}

std::string SlotStatusModel::BarText(std::size_t slot) const {
  if (slot >= slots_.size()) return {};
  const SlotStatus& s = slots_[slot];
  // A finished job's result text comes first; after it, a running read-back shows its own percent.
  if (s.finished) return s.result;
  if (s.reading_back()) return Format(" Read back %3d%%... ", static_cast<int>(s.percent));
  // The NVM phase keeps showing the write step's last figure. During the connect and loader phases
  // the ready text stays.
  const bool written = s.measured() || s.phase == JobPhase::kNvm;
  if (!written) return verify_ ? "VERIFY READY" : "DOWNLOAD READY";
  return Format(verify_ ? " Verify %3d%%... " : " Downloading %3d%%... ", static_cast<int>(s.bar_percent));
}

std::string SlotStatusModel::CountsText(std::size_t slot) const {
  if (slot >= slots_.size()) return "P 0  F 0";
  const SlotStatus& s = slots_[slot];
  // F adds all three kinds of failed job: 2 failures, 1 unanswered job and 1 port fault give "F
  // 4".
  return Format("P %u  F %u", static_cast<unsigned>(s.passes), static_cast<unsigned>(s.failures + s.unanswered + s.port_faults));
}

std::string SlotStatusModel::FailureText(std::size_t slot, ResultCode code) const {
  // Code 50 names the port that did not open: a port named by its path is
  // named by that path where a COM port's number goes.
  const Port* port = slot < ports_.size() ? &ports_[slot] : nullptr;
  // The port's name is put in the text only for a port with COM number 0, one named by its path. A
  // slot beyond ports_ passes COM number 0 to ResultOperatorText.
  if (port != nullptr && code == ERR_SERVICE_PORT_OPEN && port->com_number == 0) {
    return " ERR_" + port->name + " OPEN";
  }
  return ResultOperatorText(code, port != nullptr ? port->com_number : 0);
}

}  // namespace torvane
