// The chat after a page answered from the browser, with a real telnet
// caller: `vireo-node run NODE pager1 --listen` takes the caller, who pages
// the sysop; `vireo-node serve` follows the node directory; Debian's
// chromium (playwright-core) signs in, answers with "Answer", and holds the
// chat vireo-node begins from the node view both ways, until Alt-X from
// the key bar hands the caller back to the BBS. Run by ctest:
//
//   node --test tests/web/chat_test.mjs
//
// with VIREO_NODE_BIN (vireo-node) and VIREO_PAGER1 (the door) of the build.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { until, collectLines, startServe, launchBrowser, signIn, stopAll } from "./real_hub.mjs";

const vnode = process.env.VIREO_NODE_BIN && resolve(process.env.VIREO_NODE_BIN);
const pager1 = process.env.VIREO_PAGER1 && resolve(process.env.VIREO_PAGER1);

// ---- the caller ----

const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
const BINARY = 0, ECHO = 1, SGA = 3;

// An ANSI terminal of 80 by 25 as far as the chat draws on one: text, CR,
// LF, BS, cursor moves, erasing; colours are left out. Bytes are kept as
// they came (code page 437), one character each.
class CallerScreen {
  constructor() {
    this.cells = Array.from({ length: 25 }, () => Array(80).fill(" "));
    this.row = 0;
    this.col = 0;
    this.state = "text";
    this.params = "";
  }

  feed(bytes) {
    for (const b of bytes) this.byte(b);
  }

  byte(b) {
    if (this.state === "esc") {
      this.state = b === 0x5b ? "csi" : "text";
      this.params = "";
      return;
    }
    if (this.state === "csi") {
      if (b >= 0x20 && b <= 0x3f) this.params += String.fromCharCode(b);
      else {
        this.state = "text";
        this.csi(String.fromCharCode(b), this.params.split(";").map((p) => parseInt(p, 10)));
      }
      return;
    }
    if (b === 0x1b) this.state = "esc";
    else if (b === 13) this.col = 0;
    else if (b === 10) this.down();
    else if (b === 8) this.col = Math.max(0, this.col - 1);
    else if (b >= 0x20) {
      if (this.col >= 80) {
        this.col = 0;
        this.down();
      }
      this.cells[this.row][this.col++] = String.fromCharCode(b);
    }
  }

  down() {
    if (this.row < 24) this.row++;
    else this.cells.push(this.cells.shift().fill(" "));
  }

  csi(final, p) {
    const n = (i, d) => (Number.isNaN(p[i]) || p[i] === undefined ? d : p[i]);
    if (final === "H" || final === "f") {
      this.row = Math.min(24, Math.max(0, n(0, 1) - 1));
      this.col = Math.min(79, Math.max(0, n(1, 1) - 1));
    } else if (final === "A") this.row = Math.max(0, this.row - n(0, 1));
    else if (final === "B") this.row = Math.min(24, this.row + n(0, 1));
    else if (final === "C") this.col = Math.min(79, this.col + n(0, 1));
    else if (final === "D") this.col = Math.max(0, this.col - n(0, 1));
    else if (final === "J" && n(0, 0) === 2) for (const r of this.cells) r.fill(" ");
    else if (final === "K") this.cells[this.row].fill(" ", n(0, 0) === 0 ? this.col : 0);
  }

  // Row r (1-based) as it shows, without the blanks at its end.
  text(r) {
    return this.cells[r - 1].join("").trimEnd();
  }
}

// A telnet caller on a socket of Node's own: it agrees to binary both ways,
// the server's echo and no go-ahead, refuses every other option, and keeps
// the data the server sends (and draws it on its screen).
class TelnetCaller {
  constructor(port) {
    this.data = [];
    this.screen = new CallerScreen();
    this.closed = false;
    this.state = "data";
    this.agreed = new Set();
    this.socket = connect(port, "127.0.0.1");
    this.socket.on("data", (chunk) => this.receive(chunk));
    this.socket.on("close", () => (this.closed = true));
    this.socket.on("error", () => {});
  }

  receive(chunk) {
    const data = [];
    for (const b of chunk) {
      switch (this.state) {
        case "data":
          if (b === IAC) this.state = "iac";
          else data.push(b);
          break;
        case "iac":
          if (b === IAC) {
            data.push(b);
            this.state = "data";
          } else if (b >= WILL && b <= DONT) {
            this.state = b;
          } else this.state = b === SB ? "sb" : "data";
          break;
        case "sb":
          if (b === IAC) this.state = "sb-iac";
          break;
        case "sb-iac":
          this.state = b === SE ? "data" : "sb";
          break;
        default:
          this.option(this.state, b);
          this.state = "data";
      }
    }
    this.data.push(...data);
    this.screen.feed(data);
  }

  // One answer to each option the server asks about, so no loop of them.
  option(verb, opt) {
    const key = verb + ":" + opt;
    if (this.agreed.has(key)) return;
    this.agreed.add(key);
    let answer;
    if (verb === WILL) answer = [BINARY, ECHO, SGA].includes(opt) ? DO : DONT;
    else if (verb === DO) answer = [BINARY, SGA].includes(opt) ? WILL : WONT;
    else answer = verb === WONT ? DONT : WONT;
    this.socket.write(Buffer.from([IAC, answer, opt]));
  }

  // Keys as typed, in code page 437 (here ASCII): IAC doubled.
  send(keys) {
    const bytes = [];
    for (const b of Buffer.from(keys, "latin1")) bytes.push(...(b === IAC ? [IAC, IAC] : [b]));
    this.socket.write(Buffer.from(bytes));
  }

  received() {
    return Buffer.from(this.data).toString("latin1");
  }

  waitFor(text) {
    return until(() => "the caller is sent " + JSON.stringify(text) + "; they have:\n" + this.received(),
      () => this.received().includes(text));
  }

  shows(row, text) {
    return until(() => "the caller's row " + row + " shows " + JSON.stringify(text) + " (it shows " +
      JSON.stringify(this.screen.text(row)) + ")", () => this.screen.text(row) === text);
  }
}

// ---- the nodes and the hub ----

let work, serve, base, browser;
const serveLog = [];
const calls = [];

// The test's environment for a program of the build: no machine setting of
// the runner's own, no sound.
function programEnvironment() {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VIREO_")));
  return { ...env, VIREO_AUDIO: "none", XDG_RUNTIME_DIR: join(work, "run") };
}

const nodeDir = (n) => join(work, "node" + n);

// `vireo-node run` on node n as the BBS, with a telnet caller dialled in.
// The caller is kept after the chat until they press a key.
async function dialIn(n) {
  const call = { node: nodeDir(n), log: [] };
  call.bbs = spawn(vnode, ["run", call.node, pager1, "--listen", "127.0.0.1:0", "--charset", "cp437",
    "--hangup-after", "0"], { env: programEnvironment(), stdio: ["ignore", "pipe", "pipe"] });
  call.ended = new Promise((r) => call.bbs.on("exit", (code) => r(code)));
  collectLines(call.bbs.stdout, call.log);
  collectLines(call.bbs.stderr, call.log);
  call.said = (text) => until(() => "vireo-node run says " + JSON.stringify(text) + "; it said:\n" +
    call.log.join("\n"), () => call.log.some((l) => l.includes(text)));
  calls.push(call);
  await call.said("waiting for a telnet caller on 127.0.0.1:");
  const port = Number(/waiting for a telnet caller on 127\.0\.0\.1:(\d+)/.exec(call.log.join("\n"))[1]);
  call.caller = new TelnetCaller(port);
  return call;
}

// The caller pages the first operator, with the paging password.
async function page(caller, reason) {
  await caller.waitFor("Chose A Numba");
  caller.send("1");
  await caller.waitFor("Password");
  caller.send("vireo\r");
  await caller.waitFor("Reason");
  caller.send(reason + "\r");
  await caller.waitFor("Secs Reamaining");
}

// The chat's end from the key bar, and the caller's hang-up after it.
async function endChat(view, call) {
  await view.getByRole("button", { name: "End door (Alt-X)" }).click();
  await call.caller.waitFor("You are back at the BBS");
  await call.said("the sysop ended the chat");
  await view.locator("#state").getByText("Ended").waitFor();
  call.caller.send("x");
  await call.caller.waitFor("Goodbye!");
  await until("the caller's line is closed", () => call.caller.closed);
  assert.equal(await call.ended, 0, call.log.join("\n"));
}

before(async () => {
  assert.ok(vnode && pager1, "VIREO_NODE_BIN and VIREO_PAGER1 name the build's programs");
  work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-chat-"));
  mkdirSync(join(work, "run"), { mode: 0o700 });
  execFileSync(vnode, ["init", nodeDir(1)], { stdio: "ignore" });
  execFileSync(vnode, ["init", nodeDir(2), "--node", "2"], { stdio: "ignore" });
  ({ serve, base } = await startServe(vnode, { runDir: join(work, "run"), stateDir: join(work, "state"),
    nodeDirs: [nodeDir(1), nodeDir(2)], log: serveLog }));
  browser = await launchBrowser();
});

after(async () => {
  for (const c of calls) if (c.caller) c.caller.socket.destroy();
  if (browser) await browser.close();
  if (serve) serve.kill("SIGCONT");
  await stopAll([...calls.map((c) => c.bbs), serve]);
  if (work) rmSync(work, { recursive: true, force: true });
});

// The node view's row r (1-based) as text, and the colour classes of its first cell.
function viewRow(view, r) {
  return view.evaluate((r) => document.getElementById("screen").children[r - 1]?.textContent.trimEnd() ?? "", r);
}
function viewShows(view, r, text) {
  let shown = "";
  return until(() => "the node view's row " + r + " shows " + JSON.stringify(text) + " (it shows " +
    JSON.stringify(shown) + ")", async () => (shown = await viewRow(view, r)) === text);
}
function viewColour(view, r) {
  return view.evaluate((r) => document.getElementById("screen").children[r - 1].firstChild.className, r);
}

// Where the chat screen puts each side's typing.
const sysopRow = 2, callerRow = 13;

// The node view is open from the start, as a sysop who watches the door
// has it: it goes on from the door's screen to the chat's.
test("a telnet caller's page answered in the browser, and the chat after it held from the node view", async () => {
  const call = await dialIn(1);
  const { caller } = call;
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  const board = await signIn(context, base, join(work, "state"));
  const tile = board.getByRole("region", { name: "Node 1" });
  await tile.getByText("pager1").waitFor();
  const view = await context.newPage();
  await view.goto(base + "node/1");
  const screen = view.getByLabel("Screen of node 1");
  await screen.getByText("Chose A Numba").waitFor();

  await page(caller, "my modem smokes");
  await tile.getByText("Paging Sysop: my modem smokes").waitFor();
  await tile.getByRole("button", { name: "Answer" }).click();

  // The door ends with the page answered; vireo-node, the BBS, holds the chat.
  await call.said("the door ended with exit code 0");
  await call.said("the sysop answered the page from web; the chat with the caller begins (CP437");
  const record = execFileSync(vnode, ["show", join(call.node, "DOORS", "VRDOOR.1")], { encoding: "utf8" });
  assert.match(record, /^ {2}paged +1$/m);
  await tile.getByText("vireo-node").waitFor();
  await tile.getByText("Chat", { exact: true }).waitFor();
  assert.equal(await tile.locator(".caller").textContent(), "Demo Caller");
  await screen.getByText("Alt-X ends the chat").waitFor();
  // The caller's terminal has the chat screen: its first row the sysop's rule (CP437 0xC4).
  await until(() => "the caller has the chat screen; row 1 shows " + JSON.stringify(caller.screen.text(1)),
    () => caller.screen.text(1).startsWith("\u00c4\u00c4 Sysop \u00c4"));

  // The sysop types on the focused screen, BS included.
  await screen.focus();
  await view.keyboard.type("hi callr");
  await view.keyboard.press("Backspace");
  await view.keyboard.type("er");
  await viewShows(view, sysopRow, "hi caller");
  await caller.shows(sysopRow, "hi caller");
  await view.keyboard.press("Enter");

  // The caller types, with BS and DEL, and Enter.
  caller.send("my modemm\x08 is");
  await viewShows(view, callerRow, "my modem is");
  caller.send("\x7f\x7fwon't\r");
  await viewShows(view, callerRow, "my modem won't");
  await caller.shows(callerRow, "my modem won't");
  // Each side in its own colour: the sysop light green, the caller light magenta.
  assert.match(await viewColour(view, sysopRow), /\bf10\b/);
  assert.match(await viewColour(view, callerRow), /\bf13\b/);

  // A line from the box goes out as typed, and ends the row.
  await view.getByLabel("Line to type").fill("from the box");
  await view.getByRole("button", { name: "Send line" }).click();
  await caller.shows(sysopRow + 1, "from the box");
  await viewShows(view, sysopRow + 1, "from the box");
  caller.send("ok");
  await viewShows(view, callerRow + 1, "ok");

  // Alt-X from the key bar ends the chat: the caller is back at the BBS.
  await endChat(view, call);

  await board.goto(base + "pages");
  await board.getByRole("row").filter({ hasText: "my modem smokes" }).getByText("Answered from the web").waitFor();
  assert.ok(serveLog.some((l) => l.includes("node 1 answered from the web console")), serveLog.join("\n"));
  await context.close();
});

// The hub's thread may be held up (a busy machine) while the door ends and
// the chat publishes its console at the same path: the door's end and the
// chat's socket are then news at once, and the chat is followed all the same.
test("a hub held up while the door hands the caller to the chat follows the chat", async () => {
  const call = await dialIn(2);
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  const board = await signIn(context, base, join(work, "state"));
  const tile = board.getByRole("region", { name: "Node 2" });
  await page(call.caller, "held up");
  await tile.getByText("Paging Sysop: held up").waitFor();
  await tile.getByRole("button", { name: "Answer" }).click();
  // The door has the answer and fades its tune for two seconds before it
  // ends: the hub, stopped within them, takes in the door's end and the
  // chat's new socket together once it goes on.
  await tile.getByText("Answered from web").waitFor();
  serve.kill("SIGSTOP");
  try {
    await call.said("the chat with the caller begins");
    await until("the chat publishes its console", () => existsSync(join(call.node, "console-2.sock")));
  } finally {
    serve.kill("SIGCONT");
  }
  await tile.getByText("Chat", { exact: true }).waitFor();
  const view = await context.newPage();
  await view.goto(base + "node/2");
  await view.getByLabel("Screen of node 2").getByText("Alt-X ends the chat").waitFor();
  call.caller.send("still here");
  await viewShows(view, callerRow, "still here");
  await endChat(view, call);
  await context.close();
});
