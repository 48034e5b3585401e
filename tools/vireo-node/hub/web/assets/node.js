// The node view: the door's screen cell for cell as the hub sends it (the
// whole screen, then changed cells), the keyboard as the sysop's own while
// the screen has the focus, and buttons for the keys a browser keeps.
"use strict";
(() => {
  const id = decodeURIComponent(location.pathname.slice("/node/".length));
  const screen = document.getElementById("screen");
  const answer = document.getElementById("answer");
  const alertLine = document.getElementById("alert");
  let rows = 25, mode = 3, cursor = [0, 0, false];
  let cells = [];  // [glyph, attribute] per cell
  let node = null;

  // ---- drawing ----
  function classes(a) {
    let fg = a & 15, bg = (a >> 4) & 7, extra = "";
    if (mode === 7) {
      // Monochrome: underline, bright, reverse and hidden, no colours.
      const low = a & 0x77;
      fg = a & 8 ? 15 : 7;
      bg = 0;
      if (low === 0x70) { fg = 0; bg = 7; }
      else if (low === 0) fg = 0;
      else if ((a & 7) === 1) extra = " u";
    }
    return "f" + fg + " b" + bg + (a & 0x80 ? " k" : "") + extra;
  }

  function ensureRows() {
    while (screen.children.length < rows) screen.append(hub.element("span", { className: "row" }), "\n");
    while (screen.children.length > rows) {
      screen.lastChild.remove();
      screen.lastChild.remove();
    }
  }

  function drawRow(r) {
    const line = screen.children[r];
    const spans = [];
    let c = 0;
    while (c < 80) {
      const i = r * 80 + c;
      const a = cells[i][1];
      const atCursor = cursor[2] && cursor[0] === r;
      let end = c + 1;
      while (end < 80 && cells[r * 80 + end][1] === a && !(atCursor && (end === cursor[1] || c === cursor[1]))) end++;
      let text = "";
      for (let k = c; k < end; k++) text += cells[r * 80 + k][0];
      const s = hub.element("span", { className: classes(a), textContent: text });
      if (atCursor && c === cursor[1]) s.classList.add("cur");
      spans.push(s);
      c = end;
    }
    line.replaceChildren(...spans);
  }

  function takeScreen(m) {
    const dirty = new Set();
    if (m.full || m.rows !== rows || m.mode !== mode) {
      rows = m.rows;
      mode = m.mode;
      cells = Array.from({ length: rows * 80 }, () => [" ", 7]);
      ensureRows();
      for (let r = 0; r < rows; r++) dirty.add(r);
    }
    for (const [first, glyphs, attributes] of m.runs) {
      const chars = Array.from(glyphs);
      for (let k = 0; k < chars.length && first + k < cells.length; k++) {
        cells[first + k] = [chars[k], attributes[k]];
        dirty.add(Math.floor((first + k) / 80));
      }
    }
    if (m.cursor[0] !== cursor[0] || m.cursor[1] !== cursor[1] || m.cursor[2] !== cursor[2]) {
      dirty.add(cursor[0]);
      dirty.add(m.cursor[0]);
      cursor = m.cursor;
    }
    for (const r of dirty) if (r < rows) drawRow(r);
  }

  // ---- the node's data ----
  function showNode(n) {
    node = n;
    const label = hub.label(n);
    document.getElementById("title").textContent = label;
    screen.setAttribute("aria-label", "Screen of " + label.replace("Node", "node"));
    document.getElementById("state").textContent = n.state === "ended" ? "Ended" : n.stateText;
    document.getElementById("who").textContent = [n.program, n.caller, hub.minutes(n.timeLeft) + " left"]
      .filter(Boolean).join(" · ");
    answer.hidden = n.state !== "paging";
    document.title = (n.state === "paging" ? "(1) Page on " : "") + label + " · Vireo hub";
  }

  let watching = false;
  function watch() {
    if (!watching) hub.send({ t: "watch", node: id });
    watching = true;
  }

  hub.connect((m) => {
    if (m.t === "hello") {
      watching = false;  // a new connection watches nothing yet
      const n = m.nodes.find((x) => x.id === id);
      if (n) {
        showNode(n);
        watch();
      } else {
        document.getElementById("state").textContent = "The hub has no node " + id + " now.";
      }
    } else if (m.t === "node" && m.node.id === id) {
      showNode(m.node);
      if (m.kind === "started") watch();
      if (m.kind === "paging") alertLine.textContent = "Page: " + m.node.stateText;
    } else if (m.t === "screen" && m.node === id) {
      takeScreen(m);
    } else if (m.t === "notice") {
      alertLine.textContent = m.text;
    }
  });

  // ---- keys ----
  function key(name) {
    hub.send({ t: "key", node: id, key: name });
  }

  const named = {
    Enter: "Enter", Escape: "Esc", Backspace: "Backspace", Tab: "Tab", ArrowUp: "Up", ArrowDown: "Down",
    ArrowLeft: "Left", ArrowRight: "Right", Home: "Home", End: "End", PageUp: "PgUp", PageDown: "PgDn",
    Insert: "Ins", Delete: "Del",
  };

  // The door's name for a browser's key, or "" for one it has none for.
  function nameOf(e) {
    if (/^F([1-9]|1[0-2])$/.test(e.key)) {
      return (e.altKey ? "Alt-" : e.ctrlKey ? "Ctrl-" : e.shiftKey ? "Shift-" : "") + e.key;
    }
    if (e.altKey && /^Key[A-Z]$/.test(e.code)) return "Alt-" + e.code.slice(3);
    if (e.ctrlKey && /^Key[A-Z]$/.test(e.code)) return "Ctrl-" + e.code.slice(3);
    if (e.altKey || e.ctrlKey || e.metaKey) return "";
    if (named[e.key]) return named[e.key];
    if ([...e.key].length === 1) return e.key;
    return "";
  }

  screen.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    // Tab moves the focus on: a sysop on the keyboard alone must be able to leave the screen.
    if (e.key === "Tab") return;
    // Copying what is selected stays the browser's.
    if ((e.ctrlKey || e.metaKey) && e.code === "KeyC" && !window.getSelection().isCollapsed) return;
    const name = nameOf(e);
    if (!name) return;
    e.preventDefault();
    key(name);
  });
  screen.addEventListener("paste", (e) => {
    e.preventDefault();
    const text = (e.clipboardData.getData("text") || "").replace(/\r\n?/g, "\n");
    for (const ch of text.slice(0, 200)) key(ch === "\n" ? "Enter" : ch);
  });

  for (const b of document.querySelectorAll("[data-key]")) b.addEventListener("click", () => key(b.dataset.key));
  const macros = document.getElementById("macros");
  for (let k = 1; k <= 20; k++) {
    const name = (k <= 10 ? "Shift-F" + k : "Ctrl-F" + (k - 10));
    const b = hub.element("button", { type: "button", textContent: "Macro " + k + " (" + name + ")" });
    b.addEventListener("click", () => key(name));
    macros.append(b);
  }
  answer.addEventListener("click", () => hub.send({ t: "answer", node: id }));
  const line = document.getElementById("line");
  document.getElementById("line-form").addEventListener("submit", (e) => {
    e.preventDefault();
    if (line.value === "") {
      key("Enter");
    } else {
      hub.send({ t: "chat", node: id, text: line.value });
      line.value = "";
    }
  });
  screen.focus();
})();
