#include "monitor/status_page.h"

#include <cstdint>
#include <random>
#include <string_view>

namespace torvane {

namespace {

// @NONCE@ and @FIRST@ are filled in per request. The script builds every
// element itself and sets data only through textContent (and a bar's width):
// nothing it gets is ever parsed as markup.
constexpr std::string_view kPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Torvane station</title>
<style nonce="@NONCE@">
:root { --ink: #1d232a; --dim: #5b6670; --bg: #eef1f4; --card: #fff; --line: #d5dbe1;
        --run: #1565c0; --ok: #1b7f3b; --bad: #c62828; --wait: #b26a00; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.35 system-ui, "DejaVu Sans", sans-serif; color: var(--ink); background: var(--bg); }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: .2rem 1rem; padding: .55rem 1rem;
         background: var(--ink); color: #fff; }
h1 { font-size: 1.15rem; margin: 0; overflow-wrap: anywhere; }
#facts { color: #c3ccd5; font-size: .9rem; overflow-wrap: anywhere; }
#link { margin-left: auto; font-size: .85rem; color: #c3ccd5; }
#link.lost { color: #fff; background: var(--bad); padding: .05rem .5rem; border-radius: 3px; }
#summary { display: flex; flex-wrap: wrap; align-items: baseline; gap: .4rem 1.5rem; padding: .55rem 1rem; }
#yield .label { font-weight: 600; }
#yield-figure { font-size: 1.4rem; font-weight: 700; margin: 0 .2rem; }
#yield.unknown #yield-figure { color: var(--bad); }
#yield-text, #lines { color: var(--dim); overflow-wrap: anywhere; }
.peer + .peer::before { content: " \00b7  "; }
.peer.silent { color: var(--bad); font-weight: 700; }
#needs { flex-basis: 100%; margin: 0; padding: .35rem .6rem; border-radius: 3px; background: var(--bad); color: #fff;
         font-weight: 600; overflow-wrap: anywhere; }
#needs[hidden] { display: none; }
main { display: grid; grid-template-columns: repeat(auto-fill, minmax(280px, 1fr)); gap: .6rem; padding: 0 1rem 1rem; }
/* No answer from the station: everything it said before is greyed, only
   the header's notice stands out. */
body.stale main, body.stale #summary, body.stale #facts { opacity: .5; filter: grayscale(1); }
.slot { background: var(--card); border: 1px solid var(--line); border-left: 6px solid var(--line); border-radius: 4px;
        padding: .45rem .7rem .5rem; min-width: 0; }
.slot.running { border-left-color: var(--run); }
.slot.done { border-left-color: var(--ok); }
.slot.done.unread { border-left-color: var(--wait); }
.slot.failed { border-left-color: var(--bad); }
.slot.stopped { border-left-color: var(--dim); }
.slot.waiting { border-color: var(--wait); box-shadow: 0 0 0 2px var(--wait); background: #fff8ec; }
.slot.attention { border-color: var(--bad); box-shadow: 0 0 0 2px var(--bad); background: #fff3f3; }
.top { display: flex; align-items: baseline; gap: .5rem; min-width: 0; }
.num { color: var(--dim); font-size: .85rem; white-space: nowrap; }
.port { font-weight: 700; font-size: 1.1rem; overflow-wrap: anywhere; min-width: 0; }
.phase { margin-left: auto; font-size: .78rem; font-weight: 700; text-transform: uppercase; white-space: nowrap;
         padding: .05rem .4rem; border-radius: 3px; background: #e3e8ee; }
.running .phase { background: var(--run); color: #fff; }
.done .phase { background: var(--ok); color: #fff; }
.failed .phase { background: var(--bad); color: #fff; }
.waiting .phase { background: var(--wait); color: #fff; }
.bar { height: .6rem; margin: .4rem 0 .25rem; background: #e3e8ee; border-radius: 3px; overflow: hidden; }
.fill { height: 100%; width: 0; background: var(--run); }
.done .fill { background: var(--ok); }
.failed .fill { background: var(--bad); }
.row { display: flex; flex-wrap: wrap; justify-content: space-between; gap: 0 .6rem; font-size: .88rem; }
.stage { font-weight: 600; overflow-wrap: anywhere; }
.elapsed, .percent { color: var(--dim); white-space: nowrap; }
.counts { color: var(--dim); margin-left: auto; text-align: right; min-width: 0; overflow-wrap: anywhere; }
.result { margin-top: .2rem; font-weight: 700; overflow-wrap: anywhere; }
.result.ok { color: var(--ok); }
.result.bad { color: var(--bad); }
.result.last { font-weight: 600; }
.cause { font-size: .85rem; color: var(--dim); overflow-wrap: anywhere; }
.readback { font-size: .88rem; font-weight: 700; color: var(--wait); }
.notice { margin-top: .2rem; font-size: .88rem; font-weight: 700; color: var(--bad); white-space: pre-line; }
.waiting .notice { color: var(--wait); }
.notice:empty, .cause:empty, .result:empty, .readback:empty { display: none; }
@media (max-width: 480px) {
  header, #summary { padding-left: .6rem; padding-right: .6rem; }
  main { padding: 0 .6rem .6rem; }
  #link { margin-left: 0; flex-basis: 100%; }
}
</style>
</head>
<body>
<header>
<h1 id="station">Torvane station</h1>
<span id="facts"></span>
<span id="link"></span>
</header>
<section id="summary">
<p id="needs" hidden></p>
<span id="yield"><span class="label">Yield today</span> <span id="yield-figure"></span> <span id="yield-text"></span></span>
<span id="lines"></span>
</section>
<main id="slots"></main>
<noscript><p>This page needs JavaScript; /api/slots serves the same as JSON.</p></noscript>
<script type="application/json" id="first">@FIRST@</script>
<script nonce="@NONCE@">
"use strict";
(() => {
  const kPollMs = 1000;
  // A poll that has no answer after this long counts as none.
  const kAnswerMs = 4000;
  // How long the station lets its jig say nothing before it reports it
  // silent, by default.
  const kJigSilentSeconds = 30;
  const kRunning = ["connect", "loaders", "programming", "verify", "read_back", "nvm"];
  const kMeasured = ["programming", "verify", "read_back", "nvm"];
  // Beside a pass whose flash nobody compared with the image: the words the
  // console and the CLI show (kNotReadBackText).
  const kNotReadBack = "NOT READ BACK";

  const byId = (id) => document.getElementById(id);
  function add(parent, tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    parent.appendChild(e);
    return e;
  }
  function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const two = (n) => String(n).padStart(2, "0");
    const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    return (h > 0 ? h + ":" + two(m) : String(m)) + ":" + two(s % 60);
  }

  const cards = [];
  function card(i) {
    while (cards.length <= i) {
      const n = cards.length + 1;
      const c = {root: add(byId("slots"), "article", "slot")};
      c.root.id = "slot-" + n;
      const top = add(c.root, "div", "top");
      add(top, "span", "num", "Slot " + n);
      c.port = add(top, "span", "port");
      c.phase = add(top, "span", "phase");
      c.fill = add(add(c.root, "div", "bar"), "div", "fill");
      let row = add(c.root, "div", "row");
      c.stage = add(row, "span", "stage");
      c.percent = add(row, "span", "percent");
      row = add(c.root, "div", "row");
      c.elapsed = add(row, "span", "elapsed");
      c.counts = add(row, "span", "counts");
      c.result = add(c.root, "div", "result");
      c.readback = add(c.root, "div", "readback");
      c.cause = add(c.root, "div", "cause");
      c.notice = add(c.root, "div", "notice");
      cards.push(c);
    }
    return cards[i];
  }

  // Draws one slot; returns what the operator must see to, or "".
  function drawSlot(c, s, alarm) {
    const running = kRunning.includes(s.phase);
    const r = s.result;
    c.port.textContent = s.port;
    c.fill.style.width = Math.min(100, s.percent) + "%";
    // Once the job has ended its result says more than the last stage did.
    c.stage.textContent = running ? s.stage + (s.retry ? " — " + s.retry : "")
                                  : s.phase === "idle" ? "no job yet" : "";
    // The figure is the image's: the ping and the loaders have none.
    const measured = kMeasured.includes(s.phase) || (!running && r && s.percent > 0);
    c.percent.textContent = measured ? s.percent + " %" : "";
    const t = s.elapsed_seconds;
    c.elapsed.textContent = t === undefined ? ""
                            : running ? "running " + clock(t)
                            : "took " + (t < 10 ? t.toFixed(1) + " s" : clock(t));
    c.counts.textContent = s.passes + " passed, " + s.failures + " failed" +
                           (s.unanswered ? ", " + s.unanswered + " without handset" : "") +
                           (s.port_faults ? ", " + s.port_faults + " port fault" + (s.port_faults === 1 ? "" : "s") : "");
    // The last job that ended stays while the next one runs, marked as the
    // last one then.
    let said = "";
    if (r) {
      said = r.port_fault ? "port cannot be opened" : r.text;
      if (running) said = "last job: " + said + " (took " + clock(r.seconds) + ", ended " + clock(r.ended_seconds_ago) + " ago)";
    }
    c.result.textContent = said;
    c.result.className = "result" + (!r ? "" : r.name === "SUCCESS" ? " ok" : r.name === "ERR_ABORT" ? "" : " bad") +
                         (r && running ? " last" : "");
    c.cause.textContent = !r || !r.cause ? "" : r.port_fault ? r.cause : (r.phase ? r.phase + ": " : "") + r.cause;
    const unread = !!r && r.name === "SUCCESS" && r.verify_after === false;
    c.readback.textContent = unread ? (running ? "last job: " : "") + kNotReadBack : "";

    const notes = [];
    let need = "";
    const streak = s.failure_streak;
    const alarmed = alarm > 0 && streak >= alarm;
    if (alarmed) {
      need = streak + " failures in a row (" + s.streak_name + ")";
      notes.push(need + ": check the cable and the fixture");
    } else if (streak > 1) {
      notes.push(streak + " failures in a row (" + s.streak_name + ")");
    }
    const power = running && s.phase === "nvm" && s.nvm_phase === "waiting";
    if (power) {
      notes.push("waiting for power");
      if (!need) need = "waiting for power";
    }
    c.notice.textContent = notes.join("\n");
    c.phase.textContent = !running && r && r.port_fault ? "port fault" : s.phase.replace("_", " ");
    c.root.className = "slot " + (running ? "running" : s.phase) + (unread && !running ? " unread" : "") +
                       (power ? " waiting" : "") + (alarmed ? " attention" : "");
    return need ? s.port + ": " + need : "";
  }

  // No figure is shown that the store did not give.
  function drawYield(y, waiting) {
    const figure = byId("yield-figure");
    let shown = "\u2013", said;
    byId("yield").className = "";
    if (!y) {
      said = "this run keeps no job records";
    } else if (y.error !== undefined) {
      byId("yield").className = "unknown";
      shown = "unknown";
      said = "the record store is not reachable: " + y.error;
    } else if (y.day === undefined) {
      said = "reading the job records";
    } else {
      const jobs = y.passed + y.failed;
      if (jobs) shown = (100 * y.passed / jobs).toFixed(1) + " %";
      said = (jobs ? y.passed + " of " + jobs + " jobs passed" : "no job has met a handset yet") +
             " (UTC day " + y.day + ")";
    }
    if (waiting) said += ", " + waiting + " record" + (waiting === 1 ? "" : "s") + " not yet in the store";
    figure.textContent = shown;
    byId("yield-text").textContent = said;
  }

  function drawLines(lines, needs) {
    const box = byId("lines");
    box.textContent = "";
    for (const l of lines || []) {
      const age = l.last_reply_age_seconds;
      const silent = l.peer === "jig" && (age !== undefined ? age >= kJigSilentSeconds : l.errors > 0);
      const errors = l.errors + (l.errors === 1 ? " error" : " errors");
      let said;
      if (silent) {
        said = "jig line silent" + (age !== undefined ? " for " + clock(age) : ": no answer yet");
        needs.push(said);
      } else if (age !== undefined) {
        said = l.peer + " answered " + clock(age) + " ago" + (l.errors ? ", " + errors : "");
      } else {
        said = l.peer + ": " + (l.errors ? errors : "no errors");
      }
      add(box, "span", "peer" + (silent ? " silent" : ""), said);
    }
  }

  function render(d) {
    const st = d.station || {};
    byId("station").textContent = st.name || "Torvane station";
    document.title = (st.name ? st.name + " \u2013 " : "") + "Torvane station";
    byId("facts").textContent =
        [st.platform ? "platform " + st.platform : "", st.version ? "Torvane " + st.version : ""]
            .filter((t) => t).join(" \u00b7 ");
    const slots = d.slots || [];
    const needs = [];
    slots.forEach((s, i) => {
      const need = drawSlot(card(i), s, st.streak_alarm || 0);
      if (need) needs.push(need);
    });
    while (cards.length > slots.length) cards.pop().root.remove();
    drawYield(d.yield, st.records_waiting);
    drawLines(d.lines, needs);
    const n = byId("needs");
    n.textContent = needs.length ? "Needs the operator: " + needs.join("; ") : "";
    n.hidden = !needs.length;
  }

  let lastAnswer = null;
  function answered() {
    lastAnswer = new Date();
    const link = byId("link");
    link.className = "";
    link.textContent = "updated " + lastAnswer.toLocaleTimeString();
    document.body.classList.remove("stale");
  }
  function lost() {
    const link = byId("link");
    link.className = "lost";
    link.textContent = "no answer from the station since " + (lastAnswer ? lastAnswer.toLocaleTimeString() : "the start");
    document.body.classList.add("stale");
  }
  function poll() {
    const abort = new AbortController();
    const limit = setTimeout(() => abort.abort(), kAnswerMs);
    fetch("api/slots", {cache: "no-store", signal: abort.signal})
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

std::string NewPageNonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = random();
    for (int shift = 28; shift >= 0; shift -= 4) nonce += "0123456789abcdef"[(word >> shift) & 0xF];
  }
  return nonce;
}

std::string StatusPagePolicy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string ScriptSafeJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FillPageTemplate(std::string_view page_template, const std::string& nonce, const std::string& first_json) {
  constexpr std::string_view kNonce = "@NONCE@";
  constexpr std::string_view kFirst = "@FIRST@";
  std::string page;
  page.reserve(page_template.size() + first_json.size() + 64);
  std::size_t pos = 0;
  while (pos < page_template.size()) {
    const std::size_t at = page_template.find('@', pos);
    if (at == std::string_view::npos) {
      page.append(page_template.substr(pos));
      break;
    }
    page.append(page_template.substr(pos, at - pos));
    if (page_template.substr(at, kNonce.size()) == kNonce) {
      page += nonce;
      pos = at + kNonce.size();
    } else if (page_template.substr(at, kFirst.size()) == kFirst) {
      page += ScriptSafeJson(first_json);
      pos = at + kFirst.size();
    } else {
      page += '@';
      pos = at + 1;
    }
  }
  return page;
}

std::string StatusPage(const std::string& slots_json, const std::string& nonce) {
  return FillPageTemplate(kPage, nonce, slots_json);
}

}  // namespace torvane
