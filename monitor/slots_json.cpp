/*
 * Builds the JSON that describes each slot and the station from one StationSnapshot, adding the
 * day's yield and the serial-line peers when the snapshot has them. Every slot always gets its
 * counters and phase. Elapsed time, streak name, retry, last result, bytes and NVM phase appear
 * only when the status holds them, so a reader should check for those keys rather than for zeros.
 * Times up to now are measured against snapshot.taken.
 */
#include "monitor/slots_json.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "monitor/metrics_text.h"

namespace torvane {

namespace {

std::string Trimmed(const std::string& text) {
  // Trims spaces only, not tabs or line feeds, and a text of nothing but spaces becomes empty.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  ab ", first is 2 and the last non-space is at 3, so substr(2, 2) gives "ab".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A store that could not be read says why and gives no figure: a count of
// zero would read as a day without jobs.
nlohmann::json YieldJson(const DayYield& y) {
  if (!y.error.empty()) return {{"error", y.error}};
  // With no day and no error yet, the yield is reported as still being read.
  if (y.day.empty()) return {{"reading", true}};
  return {{"day", y.day}, {"passed", y.passed}, {"failed", y.failed}};
}

}  // namespace

std::string SlotsJson(const StationSnapshot& snapshot) {
  nlohmann::json slots = nlohmann::json::array();
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    const MonitorSlot& slot = snapshot.slots[i];
    const SlotStatus& s = slot.status;
    nlohmann::json entry{{"slot", i + 1},
                         {"port", slot.port},
                         {"phase", SlotStateName(s)},
                         {"percent", s.bar_percent},
                         {"stage", Trimmed(s.stage)},
                         {"passes", s.passes},
                         {"failures", s.failures},
                         {"unanswered", s.unanswered},
                         {"port_faults", s.port_faults},
                         {"failure_streak", s.failure_streak}};
    if (s.started) {
      // A running job is measured up to snapshot.taken and a finished one up to its end, so a
      // finished job's elapsed time stops growing.
      const auto until = s.finished ? s.end : snapshot.taken;
      entry["elapsed_seconds"] = std::chrono::duration<double>(until - s.start).count();
    }
    // The streak's name comes from streak_code and is given only while a failure streak runs.
    if (s.failure_streak > 0) entry["streak_name"] = ResultCodeSymbol(s.streak_code);
    // A step being tried again: the line would otherwise look stuck.
    if (s.running() && !s.retry.empty()) entry["retry"] = s.retry;
    // The last job that ended, also while the next one runs.
    if (const auto& last = s.last_ended) {
      nlohmann::json result{{"code", last->code},
                            {"name", ResultCodeSymbol(last->code)},
                            {"text", Trimmed(last->result)},
                            {"verify_after", !last->read_back_off},
                            {"seconds", std::chrono::duration<double>(last->end - last->start).count()},
                            {"ended_seconds_ago",
                             std::max(0.0, std::chrono::duration<double>(snapshot.taken - last->end).count())}};
      // phase and cause are written together, and only when the cause is non-empty.
      if (!last->cause.empty()) {
        result["phase"] = last->fail_phase;
        result["cause"] = last->cause;
      }
      if (last->port_fault) result["port_fault"] = true;
      entry["result"] = std::move(result);
    }
    if (slot.bytes_written) entry["bytes_written"] = *slot.bytes_written;
    // nvm_phase is given only while the job is running in the NVM phase and the slot reports one.
    if (s.running() && s.phase == JobPhase::kNvm && slot.nvm_phase) entry["nvm_phase"] = NvmPhaseName(*slot.nvm_phase);
    slots.push_back(std::move(entry));
  }
  const StationInfo& info = snapshot.info;
  nlohmann::json station{{"name", info.station},
                         {"platform", info.platform},
                         {"version", info.version},
                         {"streak_alarm", info.streak_alarm}};
  if (info.records_waiting) station["records_waiting"] = *info.records_waiting;
  nlohmann::json out{{"station", std::move(station)}, {"slots", std::move(slots)}};
  if (info.day_yield) out["yield"] = YieldJson(*info.day_yield);
  if (!snapshot.line_peers.empty()) {
    nlohmann::json lines = nlohmann::json::array();
    for (const MonitorLinePeer& p : snapshot.line_peers) {
      nlohmann::json line{{"peer", p.peer}, {"errors", p.errors}};
      if (p.last_reply_age_seconds) line["last_reply_age_seconds"] = *p.last_reply_age_seconds;
      lines.push_back(std::move(line));
    }
    out["lines"] = std::move(lines);
  }
  // Texts from handsets and files may hold bytes that are no UTF-8.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace torvane
