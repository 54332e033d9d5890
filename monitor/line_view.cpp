#include "monitor/line_view.h"

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "monitor/status_page.h"
// Made at build time from the files in monitor/pages/.
#include "monitor_pages.h"
#include "platform/text.h"

namespace torvane {

namespace {

using Json = nlohmann::ordered_json;

Json Counts(const JobCounts& c) {
  Json j{{"jobs", c.jobs},
         {"passed", c.passed},
         {"failed", c.failed},
         {"no_handset", c.no_handset},
         {"cancelled", c.cancelled}};
  // No figure for a time no job met a handset in.
  if (c.met() > 0) {
    j["yield_percent"] = std::round(1000.0 * static_cast<double>(c.passed) / static_cast<double>(c.met())) / 10.0;
  }
  return j;
}

std::string PortOf(const JobRecord& r) { return r.com_number > 0 ? "COM" + std::to_string(r.com_number) : r.device; }

// The latest of the repeats, how many there were and when the first began.
Json Failure(const FailureRepeats& f) {
  const JobRecord& r = f.latest;
  return Json{{"station", r.station},       {"slot", r.slot},
              {"port", PortOf(r)},          {"device", r.device},
              {"platform", r.platform},     {"started", UtcTimeText(r.started_ms)},
              {"ended", UtcTimeText(r.ended_ms)}, {"code", r.result_code},
              {"name", r.result_name},      {"phase", r.phase},
              {"cause", r.cause},           {"count", f.count},
              {"first_started", UtcTimeText(f.first_started_ms)}};
}

void AddSummary(const LineSummary& s, Json& j) {
  j["read"] = UtcTimeText(s.read_ms);
  j["today"] = s.today;
  j["first_day"] = s.first_day;
  j["days"] = kLineDays;
  j["min_jobs_to_rank"] = kMinJobsToRank;
  j["line"] = Json{{"today", Counts(s.line_today)}, {"week", Counts(s.line_week)}};
  Json stations = Json::array();
  for (const StationSummary& st : s.stations) {
    Json slots = Json::array();
    for (const SlotSummary& slot : st.slots) {
      slots.push_back(Json{{"slot", slot.slot}, {"today", Counts(slot.today)}, {"week", Counts(slot.week)}});
    }
    // The recipe of its newest job; null without one. "older" when another
    // station's newest job ran a newer version on the same platform.
    Json recipe = nullptr;
    if (!st.without_recipe()) {
      recipe = Json{{"name", st.recipe_name},
                    {"version", st.recipe_version},
                    {"newest_version", st.newest_version},
                    {"older", st.older_recipe()}};
    }
    stations.push_back(Json{{"station", st.station},
                            {"platforms", st.platforms},
                            {"recipe", std::move(recipe)},
                            {"today", Counts(st.today)},
                            {"week", Counts(st.week)},
                            {"slots", std::move(slots)}});
  }
  j["stations"] = std::move(stations);
  Json worst = Json::array();
  for (const SlotFailureRate& w : s.worst_slots) {
    worst.push_back(Json{{"station", w.station},
                         {"slot", w.slot},
                         {"jobs", w.met},
                         {"failed", w.failed},
                         {"failure_percent",
                          std::round(1000.0 * static_cast<double>(w.failed) / static_cast<double>(w.met)) / 10.0}});
  }
  j["worst_slots"] = std::move(worst);
  Json failures = Json::array();
  for (const FailureRepeats& f : s.last_failures) failures.push_back(Failure(f));
  j["last_failures"] = std::move(failures);
}

// The page as its files say, assembled once. @NONCE@ and @FIRST@ are filled
// in per request. Its script builds every element itself and sets data only
// through textContent.
std::string_view PageTemplate() {
  static const std::string page = AssemblePage(pages::kLineHtml, pages::kLineCss, pages::kLineJs);
  return page;
}

}  // namespace

std::string LineJson(const LineViewState& state) {
  Json j;
  j["store"] = state.store;
  if (!state.error.empty()) {
    j["state"] = "unreachable";
    j["error"] = state.error;
    j["failing_since"] = UtcTimeText(state.failing_since_ms);
  } else {
    j["state"] = state.summary ? "ok" : "reading";
  }
  if (state.summary) AddSummary(*state.summary, j);
  // A text from the store that is no UTF-8 (a station name written by some
  // other tool) is passed on replaced, never refused.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string LinePage(const std::string& line_json, const std::string& nonce) {
  return FillPageTemplate(PageTemplate(), nonce, line_json);
}

}  // namespace torvane
