// The board: one tile per door, changed as the hub pushes its events. A
// page makes its tile stand out, puts itself in the title, notifies where
// the browser allows it and plays the operator's tune until it is
// answered or over.
"use strict";
(() => {
  const nodes = new Map();  // id -> node
  const tiles = new Map();  // id -> element
  const board = document.getElementById("board");
  const tune = document.getElementById("tune");
  const mute = document.getElementById("mute");
  const notify = document.getElementById("notify");
  const blocked = document.getElementById("play-blocked");
  const alertLine = document.getElementById("alert");
  let playing = "";  // the tune's address while it plays

  mute.addEventListener("click", () => {
    const on = mute.getAttribute("aria-pressed") !== "true";
    mute.setAttribute("aria-pressed", String(on));
    tune.muted = on;
    localStorage.setItem("vireo-mute", on ? "1" : "");
  });
  if (localStorage.getItem("vireo-mute")) {
    mute.setAttribute("aria-pressed", "true");
    tune.muted = true;
  }

  if ("Notification" in window && Notification.permission === "default") {
    notify.hidden = false;
    notify.addEventListener("click", () => {
      Notification.requestPermission().then(() => (notify.hidden = Notification.permission === "default"));
    });
  }
  document.getElementById("play").addEventListener("click", () => {
    tune.play().then(() => (blocked.hidden = true), () => {});
  });

  function secondsLeft(n) {
    return Math.max(0, Math.round((n.pageStartedMs + n.seconds * 1000 - Date.now()) / 1000));
  }

  function tileFor(n) {
    let t = tiles.get(n.id);
    if (t) return t;
    t = hub.element("section", { className: "tile" });
    t.setAttribute("aria-label", hub.label(n));
    t.dataset.id = n.id;
    const heading = hub.element("h2", {}, hub.element("span", { className: "name" }), " ",
                                hub.element("span", { className: "program" }));
    const state = hub.element("p", { className: "state" });
    const facts = hub.element("dl", {});
    for (const [term, cls] of [["Caller", "caller"], ["Time left", "time"], ["Line", "line"]]) {
      facts.append(hub.element("dt", { textContent: term }), hub.element("dd", { className: cls }));
    }
    const answer = hub.element("button", { type: "button", className: "answer", textContent: "Answer" });
    answer.addEventListener("click", () => hub.send({ t: "answer", node: n.id }));
    const view = hub.element("a", { className: "view", href: "/node/" + n.id, textContent: "Screen and keys" });
    view.setAttribute("aria-label", "Screen and keys of " + hub.label(n).replace("Node", "node"));
    t.append(heading, state, facts, hub.element("div", { className: "actions" }, answer, view));
    tiles.set(n.id, t);
    const after = [...tiles.values()].filter((o) => o !== t && o.isConnected)
      .find((o) => nodes.get(o.dataset.id).number > n.number);
    board.insertBefore(t, after || null);
    return t;
  }

  function draw(n) {
    const t = tileFor(n);
    t.querySelector(".name").textContent = hub.label(n);
    t.querySelector(".program").textContent = n.program;
    let state = n.stateText;
    if (n.state === "paging") state += " (" + secondsLeft(n) + " s left)";
    if (n.state === "ended") state = n.exitCode >= 0 ? "Ended (exit code " + n.exitCode + ")" : "Ended";
    t.querySelector(".state").textContent = state;
    t.querySelector(".caller").textContent = n.caller || "—";
    t.querySelector(".time").textContent = hub.minutes(n.timeLeft);
    t.querySelector(".line").textContent = n.line + (n.address ? " from " + n.address : "");
    t.classList.toggle("paging", n.state === "paging");
    t.classList.toggle("ended", n.state === "ended");
    t.querySelector(".answer").hidden = n.state !== "paging";
    t.querySelector(".view").hidden = n.remote || n.state === "ended";
  }

  function paging() {
    return [...nodes.values()].filter((n) => n.state === "paging").sort((a, b) => b.pageStartedMs - a.pageStartedMs);
  }

  // The title, the tune and the empty board follow what pages now.
  function follow() {
    const p = paging();
    if (p.length === 0) document.title = "Vireo hub";
    else if (p.length === 1) document.title = "(1) Page on " + hub.label(p[0]).replace("Node", "node");
    else document.title = "(" + p.length + ") Pages on nodes " + p.map((n) => n.number).join(", ");
    const want = p.length && p[0].tune ? p[0].tune : "";
    if (want !== playing) {
      playing = want;
      if (want) {
        tune.src = want;
        tune.play().then(() => (blocked.hidden = true), () => (blocked.hidden = false));
      } else {
        tune.pause();
        tune.removeAttribute("src");
        tune.load();
        blocked.hidden = true;
      }
    }
    document.getElementById("empty").hidden = nodes.size !== 0;
  }

  function announce(n) {
    const text = "Page on " + hub.label(n).replace("Node", "node") + " from " + (n.caller || "a caller") + ": " +
      (n.reason || "no reason given");
    alertLine.textContent = text;
    if ("Notification" in window && Notification.permission === "granted") {
      const note = new Notification(text, { tag: "vireo-" + n.id, body: n.operator ? "For " + n.operator : "" });
      note.onclick = () => {
        window.focus();
        location.assign("/node/" + n.id);
      };
    }
  }

  function remove(id) {
    nodes.delete(id);
    const t = tiles.get(id);
    if (t) t.remove();
    tiles.delete(id);
    follow();
  }

  hub.connect((m) => {
    if (m.t === "hello") {
      for (const id of [...nodes.keys()]) remove(id);
      for (const n of m.nodes) {
        nodes.set(n.id, n);
        draw(n);
      }
      follow();
    } else if (m.t === "node") {
      const n = m.node;
      nodes.set(n.id, n);
      draw(n);
      if (m.kind === "paging") announce(n);
      if (m.kind === "ended") setTimeout(() => nodes.get(n.id) === n && remove(n.id), 15000);
      follow();
    } else if (m.t === "notice") {
      alertLine.textContent = m.text;
    }
  });

  // The countdown of a page, between the hub's own events.
  setInterval(() => {
    for (const n of paging()) draw(n);
  }, 1000);
})();
