/*
 * Renders a station snapshot and its job tally in Prometheus text exposition. Exposition appends
 * each family's HELP and TYPE lines followed by its samples, and escapes label values through
 * EscapeLabelValue. MetricsText writes the families in a fixed order and numbers slots from 1.
 * SlotStateName maps a slot's status to the phase label that the state gauge and the slots JSON
 * share. The families for bytes written, reply ages, line errors and spooled records are left out
 * entirely when the snapshot lacks their data, rather than written as zeros.
 */
#include "monitor/metrics_text.h"

#include <cstdio>

#include "platform/text.h"

namespace torvane {

namespace {

// Every value of the state gauge's phase label, so that each slot has one
// series per phase and a phase that ends shows 0 instead of vanishing.
constexpr const char* kSlotStates[] = {"idle",      "connect", "loaders", "programming", "verify",
                                       "read_back", "nvm",     "done",    "failed",      "stopped"};

// %.17g gives enough digits to round-trip any double, so 0.1 prints as 0.10000000000000001. The
// bucket bounds and the duration sum use it.
std::string Number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

class Exposition {
 public:
  // A family's header must come before its samples, so callers call Family once and then Sample
  // for each series.
  void Family(const char* name, const char* type, const char* help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // `labels`: name and value pairs, values not yet escaped.
  void Sample(std::string_view name, std::initializer_list<std::pair<const char*, std::string>> labels,
              const std::string& value) {
    text_ += name;
    // A sample without labels is written as "name value", which is how the histogram's _sum and
    // _count come out.
    if (labels.size() > 0) {
      text_ += '{';
      bool first = true;
      for (const auto& [label, label_value] : labels) {
        if (!first) text_ += ',';
        first = false;
        text_ += label;
        text_ += "=\"";
        text_ += EscapeLabelValue(label_value);
        text_ += '"';
      }
      text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string EscapeLabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Names are made valid UTF-8 where they enter; this is the last guard, as
  // one bad byte would make Prometheus refuse the whole scrape.
  for (char c : ValidUtf8(text)) {
    // Only these three characters need escaping in the format, so a value say "hi" becomes say
    // \"hi\".
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

const char* SlotStateName(const SlotStatus& status) {
  // A slot that never started is idle, whatever its phase field holds.
  if (!status.started) return "idle";
  // succeeded is checked first: a finished job is done if it succeeded, otherwise stopped if
  // cancelled, otherwise failed.
  if (status.finished) return status.succeeded ? "done" : status.cancelled ? "stopped" : "failed";
  switch (status.phase) {
    // kReady falls through to connect, so a job about to connect shows as connect and the label
    // stays within kSlotStates.
    case JobPhase::kReady:
    case JobPhase::kConnect: return "connect";
    case JobPhase::kLoaders: return "loaders";
    case JobPhase::kProgramming: return "programming";
    case JobPhase::kVerify: return "verify";
    case JobPhase::kReadBack: return "read_back";
    case JobPhase::kNvm: return "nvm";
  }
  // Reached only for a phase value outside the listed enumerators.
  return "connect";
}

std::string MetricsText(const StationSnapshot& snapshot, const JobTally& tally) {
  Exposition out;
  const StationInfo& info = snapshot.info;
  auto slot_label = [](std::size_t i) { return std::to_string(i + 1); };

  out.Family("torvane_station_info", "gauge", "The station's program, name, platform and image; always 1.");
  out.Sample("torvane_station_info",
             {{"version", info.version},
              {"station", info.station},
              {"platform", info.platform},
              {"image_crc", Format("%08X", static_cast<unsigned>(info.image_crc))}},
             "1");

  out.Family("torvane_slot_info", "gauge", "The port each slot downloads through; always 1.");
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    out.Sample("torvane_slot_info", {{"slot", slot_label(i)}, {"port", snapshot.slots[i].port}}, "1");
  }

  out.Family("torvane_jobs_started_total", "counter", "Jobs started on the slot.");
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    // The tally's vectors may be shorter than the slot list, so a slot they lack reports 0 and
    // still has a series.
    const std::uint64_t started = i < tally.started().size() ? tally.started()[i] : 0;
    out.Sample("torvane_jobs_started_total", {{"slot", slot_label(i)}}, std::to_string(started));
  }

  out.Family("torvane_jobs_total", "counter", "Finished jobs by their result.");
  // Iterates the tally's own slots rather than the snapshot's, and writes one series for each
  // result present for a slot.
  for (std::size_t i = 0; i < tally.finished().size(); ++i) {
    for (const auto& [result, count] : tally.finished()[i]) {
      out.Sample("torvane_jobs_total", {{"result", result}, {"slot", slot_label(i)}}, std::to_string(count));
    }
  }

  // Beside the results rather than a label of theirs: a series of
  // torvane_jobs_total must keep counting what it always has.
  out.Family("torvane_passes_not_read_back_total", "counter",
             "Passed jobs of the slot whose flash was not read back after programming (counted as SUCCESS "
             "in torvane_jobs_total too).");
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    const std::uint64_t passes =
        i < tally.passes_not_read_back().size() ? tally.passes_not_read_back()[i] : 0;
    out.Sample("torvane_passes_not_read_back_total", {{"slot", slot_label(i)}}, std::to_string(passes));
  }

  out.Family("torvane_job_duration_seconds", "histogram", "Duration of the station's finished jobs, all slots.");
  // Prometheus buckets are cumulative: per-bucket counts 3, 5 and 2 are written as 3, 8 and 10,
  // and the +Inf bucket is written as duration_count.
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < JobTally::kDurationBuckets.size(); ++b) {
    cumulative += tally.duration_counts()[b];
    out.Sample("torvane_job_duration_seconds_bucket", {{"le", Number(JobTally::kDurationBuckets[b])}},
               std::to_string(cumulative));
  }
  out.Sample("torvane_job_duration_seconds_bucket", {{"le", "+Inf"}}, std::to_string(tally.duration_count()));
  out.Sample("torvane_job_duration_seconds_sum", {}, Number(tally.duration_sum()));
  out.Sample("torvane_job_duration_seconds_count", {}, std::to_string(tally.duration_count()));

  bool any_bytes = false;
  // The family is written only if at least one slot reports bytes, and then only those slots get a
  // sample.
  for (const MonitorSlot& slot : snapshot.slots) any_bytes = any_bytes || slot.bytes_written.has_value();
  if (any_bytes) {
    out.Family("torvane_bytes_written_total", "counter", "Image bytes the slot's jobs sent to handsets.");
    for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
      if (!snapshot.slots[i].bytes_written) continue;
      out.Sample("torvane_bytes_written_total", {{"slot", slot_label(i)}},
                 std::to_string(*snapshot.slots[i].bytes_written));
    }
  }

  out.Family("torvane_slot_state", "gauge", "1 for the phase the slot is in, 0 for the others.");
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    const std::string current = SlotStateName(snapshot.slots[i].status);
    // Writes ten series per slot, one per phase. A slot in programming writes 1 for that phase and
    // 0 for the other nine.
    for (const char* state : kSlotStates) {
      out.Sample("torvane_slot_state", {{"slot", slot_label(i)}, {"phase", state}}, current == state ? "1" : "0");
    }
  }

  out.Family("torvane_slot_failure_streak", "gauge", "Jobs of the slot that failed in a row; a pass ends the run.");
  for (std::size_t i = 0; i < snapshot.slots.size(); ++i) {
    out.Sample("torvane_slot_failure_streak", {{"slot", slot_label(i)}},
               std::to_string(snapshot.slots[i].status.failure_streak));
  }

  bool any_reply = false;
  for (const MonitorLinePeer& p : snapshot.line_peers) any_reply = any_reply || p.last_reply_age_seconds.has_value();
  if (any_reply) {
    out.Family("torvane_station_line_last_reply_age_seconds", "gauge",
               "Seconds since the peer on the station serial line last sent a line.");
    for (const MonitorLinePeer& p : snapshot.line_peers) {
      if (!p.last_reply_age_seconds) continue;
      // Ages are printed with three decimals, which is millisecond resolution.
      out.Sample("torvane_station_line_last_reply_age_seconds", {{"peer", p.peer}},
                 Format("%.3f", *p.last_reply_age_seconds));
    }
  }
  // Unlike ages, errors are written for every peer, so a peer that never replied still shows its
  // count.
  if (!snapshot.line_peers.empty()) {
    out.Family("torvane_station_line_errors_total", "counter",
               "Reads the peer left unanswered, lines to it that did not go out, and failed opens of its line.");
    for (const MonitorLinePeer& p : snapshot.line_peers) {
      out.Sample("torvane_station_line_errors_total", {{"peer", p.peer}}, std::to_string(p.errors));
    }
  }

  if (info.records_waiting) {
    out.Family("torvane_records_spooled", "gauge",
               "Job records not yet in the store: in the spool, or on their way into it.");
    out.Sample("torvane_records_spooled", {}, std::to_string(*info.records_waiting));
  }
  return out.Take();
}

}  // namespace torvane
