#include "monitor/line_view.h"

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "monitor/status_page.h"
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

// @NONCE@ and @FIRST@ are filled in per request. The script builds every
// element itself and sets data only through textContent.
constexpr std::string_view kPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Torvane line</title>
<style nonce="@NONCE@">
:root { --ink: #1d232a; --dim: #5b6670; --bg: #eef1f4; --card: #fff; --line: #d5dbe1;
        --ok: #1b7f3b; --bad: #c62828; --fair: #a35f00; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.35 system-ui, "DejaVu Sans", sans-serif; color: var(--ink); background: var(--bg); }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: .2rem 1rem; padding: .55rem 1rem;
         background: var(--ink); color: #fff; }
h1 { font-size: 1.15rem; margin: 0; }
#store { color: #c3ccd5; font-size: .9rem; overflow-wrap: anywhere; }
#link { margin-left: auto; font-size: .85rem; color: #c3ccd5; }
#link.lost { color: #fff; background: var(--bad); padding: .05rem .5rem; border-radius: 3px; }
#alarm { margin: .6rem 1rem 0; padding: .4rem .7rem; border-radius: 3px; background: var(--bad); color: #fff;
         font-weight: 600; overflow-wrap: anywhere; }
#alarm.reading { background: var(--dim); }
#alarm .as-of { display: block; font-weight: 400; }
#alarm[hidden], .card[hidden] { display: none; }
#totals { display: flex; flex-wrap: wrap; align-items: baseline; gap: .3rem 2rem; padding: .6rem 1rem .3rem; }
#days { color: var(--dim); font-size: .88rem; }
.figure { display: inline-flex; align-items: baseline; gap: .45rem; flex-wrap: wrap; }
.figure .label { font-weight: 600; }
.figure .big { font-size: 1.45rem; font-weight: 700; }
.figure .sub { color: var(--dim); font-size: .88rem; }
.poor .big, .poor.yield { color: var(--bad); }
.fair .big, .fair.yield { color: var(--fair); }
#cols { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 27rem); grid-template-rows: auto 1fr;
        gap: .8rem; padding: .3rem 1rem 1rem; align-items: start; }
#stations { grid-column: 1; grid-row: 1 / span 2; }
#worst-card { grid-column: 2; grid-row: 1; }
#failures-card { grid-column: 2; grid-row: 2; }
.stale { opacity: .55; }
#stations { display: grid; grid-template-columns: repeat(auto-fill, minmax(19rem, 1fr)); gap: .8rem; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 4px; padding: .5rem .75rem .6rem;
        min-width: 0; }
.card h2 { font-size: 1.05rem; margin: 0; overflow-wrap: anywhere; }
.platforms { color: var(--dim); font-size: .85rem; overflow-wrap: anywhere; }
.recipe { font-size: .85rem; overflow-wrap: anywhere; }
.recipe.flag { color: var(--bad); font-weight: 600; }
.card .figures { display: flex; flex-wrap: wrap; gap: .1rem 1.4rem; margin: .3rem 0 .4rem; }
.card .figure .big { font-size: 1.2rem; }
table { width: 100%; border-collapse: collapse; font-size: .88rem; }
th { text-align: left; font-weight: 600; color: var(--dim); border-bottom: 1px solid var(--line); padding: .15rem .3rem; }
td { padding: .13rem .3rem; border-bottom: 1px solid #edf0f3; white-space: nowrap; }
td .of { color: var(--dim); margin-left: .4rem; }
#cols > section h2 { font-size: 1rem; margin: 0 0 .35rem; }
ol, ul { list-style: none; margin: 0; padding: 0; }
#worst li { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0 .6rem; padding: .18rem 0;
            border-bottom: 1px solid #edf0f3; }
#worst .where { font-weight: 600; overflow-wrap: anywhere; min-width: 0; }
#worst .rate { margin-left: auto; font-weight: 700; color: var(--bad); }
#worst .sub, .note, .empty { color: var(--dim); font-size: .85rem; }
.note { margin: .35rem 0 0; }
#failures li { padding: .22rem 0; border-bottom: 1px solid #edf0f3; }
#failures .head { display: flex; gap: .6rem; align-items: baseline; }
#failures .time { color: var(--dim); font-variant-numeric: tabular-nums; white-space: nowrap; }
#failures .where { font-weight: 600; overflow-wrap: anywhere; min-width: 0; }
#failures .what { font-size: .85rem; overflow-wrap: anywhere; }
#failures .code { font-weight: 700; color: var(--bad); margin-right: .4rem; }
#failures .cause { color: var(--dim); }
#failures .repeats { font-size: .85rem; font-weight: 600; color: var(--bad); white-space: nowrap; }
@media (max-width: 760px) {
  /* One column: the ranking first, then the stations, then the failures. */
  #cols { grid-template-columns: minmax(0, 1fr); grid-template-rows: none; }
  #stations, #worst-card, #failures-card { grid-column: 1; grid-row: auto; }
}
@media (max-width: 480px) {
  header, #totals { padding-left: .6rem; padding-right: .6rem; }
  #cols { padding: .3rem .6rem .6rem; }
  #alarm { margin: .5rem .6rem 0; }
  #link { margin-left: 0; flex-basis: 100%; }
  #stations { grid-template-columns: minmax(0, 1fr); }
}
</style>
</head>
<body>
<header>
<h1>Torvane line</h1>
<span id="store"></span>
<span id="link"></span>
</header>
<p id="alarm" hidden></p>
<section id="totals"></section>
<div id="cols">
<section class="card" id="worst-card"><h2 id="worst-title">Worst slots</h2><ol id="worst"></ol>
<p class="note" id="worst-note"></p></section>
<main id="stations"></main>
<section class="card" id="failures-card"><h2>Last failures (UTC)</h2><ul id="failures"></ul></section>
</div>
<noscript><p>This page needs JavaScript; /api/line serves the same as JSON.</p></noscript>
<script type="application/json" id="first">@FIRST@</script>
<script nonce="@NONCE@">
"use strict";
(() => {
  const kPollMs = 2000;
  // A poll that has no answer after this long counts as none.
  const kAnswerMs = 5000;
  // Yields below these are drawn in the failure's and the warning's colour.
  const kPoorYield = 90;
  const kFairYield = 98;

  const byId = (id) => document.getElementById(id);
  function add(parent, tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    parent.appendChild(e);
    return e;
  }
  const plural = (n, one) => n + " " + one + (n === 1 ? "" : "s");
  const met = (c) => c.passed + c.failed;
  const percent = (c) => c.yield_percent === undefined ? "\u2013" : c.yield_percent.toFixed(1) + " %";
  const quality = (c) => c.yield_percent === undefined ? "" : c.yield_percent < kPoorYield ? "poor"
                         : c.yield_percent < kFairYield ? "fair" : "";
  function counted(c) {
    const parts = [met(c) ? c.passed + " of " + met(c) + " passed" : c.jobs ? "no job met a handset" : "no jobs"];
    if (c.no_handset) parts.push(c.no_handset + " without handset");
    if (c.cancelled) parts.push(c.cancelled + " cancelled");
    return parts.join(", ");
  }
  function figure(parent, label, c) {
    const f = add(parent, "span", "figure " + quality(c));
    add(f, "span", "label", label);
    add(f, "span", "big", percent(c));
    add(f, "span", "sub", counted(c));
  }
  // "13:02:11" today, "03-12 13:02" on another day of the records, the
  // whole time when there is no day to go by (UTC, as the records).
  function when(iso, today) {
    if (today === undefined) return iso.slice(0, 10) + " " + iso.slice(11, 19);
    return iso.slice(0, 10) === today ? iso.slice(11, 19) : iso.slice(5, 10) + " " + iso.slice(11, 16);
  }
  function yieldCell(row, c) {
    const td = add(row, "td", "yield " + quality(c), percent(c));
    if (met(c)) add(td, "span", "of", c.passed + "/" + met(c));
  }

  function drawStations(d) {
    const box = byId("stations");
    box.replaceChildren();
    const stations = d.stations || [];
    if (d.today !== undefined && !stations.length) {
      add(box, "p", "empty", "No jobs in the records from " + d.first_day + " to " + d.today + ".");
    }
    for (const st of stations) {
      const card = add(box, "article", "card station");
      add(card, "h2", "name", st.station);
      add(card, "div", "platforms", st.platforms.join(", "));
      if (!st.recipe) {
        add(card, "div", "recipe flag", "No recipe: flashes images not checked against a released one");
      } else if (st.recipe.older) {
        add(card, "div", "recipe flag",
            "Recipe '" + st.recipe.name + "' v" + st.recipe.version + ", older than v" + st.recipe.newest_version);
      } else {
        add(card, "div", "recipe", "Recipe '" + st.recipe.name + "' v" + st.recipe.version);
      }
      const figures = add(card, "div", "figures");
      figure(figures, "Today", st.today);
      figure(figures, d.days + " days", st.week);
      const table = add(card, "table", "slots");
      const head = add(add(table, "thead"), "tr");
      for (const t of ["Slot", "Today", d.days + " days"]) add(head, "th", "", t);
      const body = add(table, "tbody");
      for (const s of st.slots) {
        const row = add(body, "tr");
        add(row, "td", "", "Slot " + s.slot);
        yieldCell(row, s.today);
        yieldCell(row, s.week);
      }
    }
  }

  function drawWorst(d) {
    const list = byId("worst");
    list.replaceChildren();
    byId("worst-title").textContent = "Worst slots" + (d.days ? ", " + d.days + " days" : "");
    byId("worst-note").textContent = d.min_jobs_to_rank === undefined ? ""
        : "Slots with at least " + d.min_jobs_to_rank + " jobs that met a handset, by failure rate.";
    for (const w of d.worst_slots || []) {
      const li = add(list, "li");
      add(li, "span", "where", w.station + " \u00b7 slot " + w.slot);
      add(li, "span", "sub", w.failed + " of " + plural(w.jobs, "job") + " failed");
      add(li, "span", "rate", w.failure_percent.toFixed(1) + " %");
    }
    if (d.worst_slots && !d.worst_slots.length) add(list, "li", "empty", "No slot has failed often enough to rank.");
  }

  function drawFailures(d) {
    const list = byId("failures");
    list.replaceChildren();
    for (const f of d.last_failures || []) {
      const li = add(list, "li");
      const head = add(li, "div", "head");
      add(head, "span", "time", when(f.started, d.today));
      add(head, "span", "where", f.station + " \u00b7 slot " + f.slot + (f.port ? " \u00b7 " + f.port : ""));
      // A slot that fails alike again and again is one line, not the list.
      if (f.count > 1) add(head, "span", "repeats", f.count + " times since " + when(f.first_started, d.today));
      const what = add(li, "div", "what");
      add(what, "span", "code", f.name || "code " + f.code);
      add(what, "span", "cause", (f.phase ? f.phase + ": " : "") + (f.cause || "no cause recorded"));
    }
    if (d.last_failures && !d.last_failures.length) add(list, "li", "empty", "No failure in the records.");
  }

  function render(d) {
    byId("store").textContent = d.store || "";
    const alarm = byId("alarm");
    alarm.className = "";
    if (d.state === "unreachable") {
      alarm.textContent = "The record store is not reachable since " + when(d.failing_since, d.today) + " UTC: " +
                          d.error;
      if (d.read) add(alarm, "span", "as-of", "The figures below are from " + when(d.read, d.today) + " UTC.");
    } else if (d.state === "reading") {
      alarm.className = "reading";
      alarm.textContent = "Reading the job records\u2026";
    } else {
      alarm.textContent = "";
    }
    alarm.hidden = !alarm.textContent;
    byId("cols").className = d.state === "unreachable" ? "stale" : "";
    // Without an answer there is nothing to rank or list.
    byId("worst-card").hidden = byId("failures-card").hidden = !d.line;

    const totals = byId("totals");
    totals.replaceChildren();
    if (d.line) {
      figure(totals, "Line today", d.line.today);
      figure(totals, d.days + " days", d.line.week);
      add(totals, "span", "", "UTC day " + d.today + "; " + d.days + " days from " + d.first_day).id = "days";
    }
    drawWorst(d);
    drawStations(d);
    drawFailures(d);
  }

  // The page's own clock, in UTC as every other time on it.
  const utcNow = () => new Date().toISOString().slice(11, 19) + " UTC";
  let lastAnswer = null;
  function answered() {
    lastAnswer = utcNow();
    const link = byId("link");
    link.className = "";
    link.textContent = "updated " + lastAnswer;
  }
  function lost() {
    const link = byId("link");
    link.className = "lost";
    link.textContent = "no answer from the server since " + (lastAnswer || "the start");
    byId("cols").className = "stale";
  }
  function poll() {
    const abort = new AbortController();
    const limit = setTimeout(() => abort.abort(), kAnswerMs);
    fetch("api/line", {cache: "no-store", signal: abort.signal})
        .then((r) => {
          if (!r.ok) throw new Error("HTTP " + r.status);
          return r.json();
        })
        .then((d) => {
          render(d);
          answered();
        })
        .catch(lost)
        .finally(() => {
          clearTimeout(limit);
          setTimeout(poll, kPollMs);
        });
  }

  render(JSON.parse(byId("first").textContent));
  answered();
  setTimeout(poll, kPollMs);
})();
</script>
</body>
</html>
)page";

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
  return FillPageTemplate(kPage, nonce, line_json);
}

}  // namespace torvane
