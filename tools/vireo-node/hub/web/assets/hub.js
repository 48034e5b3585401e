// What every page of the console shares: the WebSocket to the hub (pushed
// messages in, actions out; no polling), reconnecting when it drops, and a
// few ways of putting the hub's data into words.
"use strict";
const hub = (() => {
  let socket = null;
  let retry = 1000;
  let handler = () => {};
  const waiting = [];
  const connection = () => document.getElementById("connection");

  function say(text) {
    const c = connection();
    if (c) {
      c.textContent = text;
      c.hidden = text === "";
    }
  }

  // A WebSocket that will not open may mean the session has ended: the
  // board's own address then redirects to the sign-in page.
  function checkSignedIn() {
    fetch("/", { method: "HEAD", redirect: "manual", credentials: "same-origin" }).then((r) => {
      if (r.type === "opaqueredirect" || r.status === 401) location.assign("/signin");
    }, () => {});
  }

  function open() {
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws";
    socket = new WebSocket(url);
    socket.onopen = () => {
      retry = 1000;
      say("");
      while (waiting.length) socket.send(waiting.shift());
    };
    socket.onmessage = (e) => {
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      if (m.t === "refused") console.warn("the hub refused: " + m.why);
      handler(m);
    };
    socket.onclose = () => {
      socket = null;
      say("The connection to the hub is lost; trying again…");
      checkSignedIn();
      setTimeout(open, retry);
      retry = Math.min(retry * 2, 15000);
    };
  }

  function missed(pages) {
    const badge = document.getElementById("missed");
    if (!badge) return;
    badge.hidden = !pages.missed;
    badge.textContent = pages.missed ? pages.missed + " missed" : "";
  }

  return {
    connect(onMessage) {
      handler = (m) => {
        if (m.t === "hello") missed(m.pages);
        if (m.t === "pages") missed(m);
        onMessage(m);
      };
      open();
    },
    send(message) {
      const text = JSON.stringify(message);
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
      else waiting.push(text);
    },
    label(node) {
      return node.remote ? "Node " + node.number + " on " + node.host : "Node " + node.number;
    },
    minutes(seconds) {
      if (seconds <= 0) return "none";
      const m = Math.floor(seconds / 60);
      return m >= 1 ? m + " min" : seconds + " s";
    },
    clock(ms) {
      return new Date(ms).toLocaleString([], { dateStyle: "short", timeStyle: "medium" });
    },
    outcome(page) {
      if (page.outcome === "answered") return page.from ? "Answered from the " + page.from : "Answered";
      if (page.outcome === "not-answered") return "Not answered";
      if (page.outcome === "ended") return "Door ended";
      return "Paging";
    },
    element(tag, props, ...children) {
      const e = document.createElement(tag);
      Object.assign(e, props || {});
      for (const c of children) e.append(c);
      return e;
    },
  };
})();
