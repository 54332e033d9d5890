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

  keepPolling({
    url: "api/slots",
    everyMs: kPollMs,
    answerMs: kAnswerMs,
    render,
    clock: () => new Date().toLocaleTimeString(),
    peer: "station",
    stale: (stale) => document.body.classList.toggle("stale", stale),
  });
})();
