// Every page, newest first, as the hub keeps them; a missed page stays
// marked until the sysop says it has been seen.
"use strict";
(() => {
  const body = document.getElementById("pages");
  const seen = document.getElementById("seen");
  seen.addEventListener("click", () => hub.send({ t: "seen" }));

  function show(pages) {
    body.replaceChildren();
    for (const p of pages.pages) {
      const missed = p.outcome === "not-answered" && !p.seen;
      const outcome = hub.element("td", { textContent: hub.outcome(p) });
      if (missed) outcome.append(" ", hub.element("strong", { className: "missed-mark", textContent: "Missed" }));
      const row = hub.element("tr", { className: missed ? "missed" : "" },
        hub.element("td", { textContent: hub.clock(p.timeMs) }),
        hub.element("td", { textContent: p.node }),
        hub.element("td", { textContent: p.caller }),
        hub.element("td", { textContent: p.operator }),
        hub.element("td", { textContent: p.reason }),
        hub.element("td", { textContent: String(p.seconds) }),
        outcome);
      body.append(row);
    }
    document.getElementById("none").hidden = pages.pages.length !== 0;
    seen.disabled = !pages.missed;
  }

  hub.connect((m) => {
    if (m.t === "hello") show(m.pages);
    else if (m.t === "pages") show(m);
  });
})();
