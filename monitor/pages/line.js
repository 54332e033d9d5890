(() => {
  const kPollMs = 2000;
  // A poll that has no answer after this long counts as none.
  const kAnswerMs = 5000;
  // Yields below these are drawn in the failure's and the warning's colour.
  const kPoorYield = 90;
  const kFairYield = 98;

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

  keepPolling({
    url: "api/line",
    everyMs: kPollMs,
    answerMs: kAnswerMs,
    render,
    // The page's own clock, in UTC as every other time on it.
    clock: () => new Date().toISOString().slice(11, 19) + " UTC",
    peer: "server",
    // An answer's render says whether its figures are stale.
    stale: (stale) => {
      if (stale) byId("cols").className = "stale";
    },
  });
})();
