#pragma once
// The line view: the whole line's job records as one page for a browser
// (GET /) and the JSON it polls (GET /api/line). Like the status page the
// page carries everything it needs (a line's network may reach nothing
// else), and its script draws every text it gets with textContent, never as
// markup: a station name, a port or a cause from the shared database cannot
// add elements to the page.

#include <cstdint>
#include <optional>
#include <string>

#include "records/line_summary.h"

namespace torvane {

inline constexpr char kLineViewContentType[] = "text/html; charset=utf-8";

// What the line view knows of the store.
struct LineViewState {
  std::string store;  // where the records are, as said to people (no password)
  // The store's last answer; unset until it first answered.
  std::optional<LineSummary> summary;
  // Why the last read failed; empty when it did not. The summary, if any,
  // is then older than the failure.
  std::string error;
  std::int64_t failing_since_ms = 0;  // the first of the failed reads in a row (UTC ms)
};

// What /api/line answers. "state" is "reading" before the store first
// answered or failed, "ok" when its last read succeeded, "unreachable" with
// "error" and "failing_since" when it failed; the figures of the last
// answer come along in every state that has them.
std::string LineJson(const LineViewState& state);

// The page, drawn at once from `line_json` (what /api/line answers now) and
// kept current by polling /api/line every two seconds. Served with
// StatusPagePolicy(nonce).
std::string LinePage(const std::string& line_json, const std::string& nonce);

}  // namespace torvane
