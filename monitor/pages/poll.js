"use strict";
// What the status page and the line view share; each page's own script
// follows in the same element.

const byId = (id) => document.getElementById(id);
// A new element under `parent`; its text, if any, is set as text, never
// parsed as markup.
function add(parent, tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  parent.appendChild(e);
  return e;
}

// Draws the state the page came with (the "first" element), then asks
// `page.url` for the next one every `page.everyMs`; a poll that has no answer
// after `page.answerMs` counts as none. The header's #link says when the
// last answer came, by `page.clock()`, or since when `page.peer` gives none;
// `page.stale(true)` fades what the page shows then, `page.stale(false)`
// follows an answer.
function keepPolling(page) {
  let lastAnswer = null;
  function answered() {
    lastAnswer = page.clock();
    const link = byId("link");
    link.className = "";
    link.textContent = "updated " + lastAnswer;
    page.stale(false);
  }
  function lost() {
    const link = byId("link");
    link.className = "lost";
    link.textContent = "no answer from the " + page.peer + " since " + (lastAnswer || "the start");
    page.stale(true);
  }
  function poll() {
    const abort = new AbortController();
    const limit = setTimeout(() => abort.abort(), page.answerMs);
    fetch(page.url, {cache: "no-store", signal: abort.signal})
        .then((r) => {
          if (!r.ok) throw new Error("HTTP " + r.status);
          return r.json();
        })
        .then((d) => {
          page.render(d);
          answered();
        })
        .catch(lost)
        .finally(() => {
          clearTimeout(limit);
          setTimeout(poll, page.everyMs);
        });
  }

  page.render(JSON.parse(byId("first").textContent));
  answered();
  setTimeout(poll, page.everyMs);
}
