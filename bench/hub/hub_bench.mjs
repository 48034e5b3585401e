// The hub's figures (bench/README.md says what each one measures): real
// pager1 doors with a telnet caller each on descriptor 3, headless with
// their consoles published in a directory `vireo-node serve` follows, and
// Debian's chromium, headless, signed in on the board.
//
//   node bench/hub/hub_bench.mjs --build DIR [--doors 64] [--pages 50]
//        [--seconds 30] [--flood 5] [--no-strace] [--verbose]
//
// Prints one line per figure, "ROW <tab> figure <tab> measured <tab>
// reference <tab> target <tab> verdict", as the other benchmarks of
// bench/run do. Every process it starts is ended and its scratch directory
// removed, whether it finishes, fails or is interrupted.
import net from "node:net";
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// ---- options ---------------------------------------------------------------

const opt = { build: join(root, "build"), doors: 64, pages: 50, seconds: 30, flood: 5, verbose: false, trace: true };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const value = () => {
    if (i + 1 >= process.argv.length) usage();
    return process.argv[++i];
  };
  if (a === "--build") opt.build = resolve(value());
  else if (a === "--doors") opt.doors = Number(value());
  else if (a === "--pages") opt.pages = Number(value());
  else if (a === "--seconds") opt.seconds = Number(value());
  else if (a === "--flood") opt.flood = Number(value());
  else if (a === "--verbose") opt.verbose = true;
  else if (a === "--no-strace") opt.trace = false;
  else usage();
}
function usage() {
  process.stderr.write("usage: hub_bench.mjs [--build DIR] [--doors N] [--pages N] [--seconds S] [--flood S]\n" +
    "                    [--no-strace] [--verbose]\n");
  process.exit(2);
}
if (!(opt.doors >= 2 && opt.pages >= 1 && opt.pages < opt.doors && opt.seconds > 0 && opt.flood > 0)) usage();

const programs = {
  vnode: join(opt.build, "bin", "vireo-node"),
  pager1: join(opt.build, "pager", "pager1"),
  viewer: join(opt.build, "bench", "hub_frame_viewer"),
};
const chromiumPath = "/usr/bin/chromium";
// The browser tests' driver: scripts/install-deps installs it in tests/web.
const require = createRequire(join(root, "tests", "web", "package.json"));

// The whole run, at most: a hub that stops answering must not hold the bench.
const kRunLimitMs = 10 * 60 * 1000;
const kPatienceMs = 30000;

// ---- what was started, and ending it ----------------------------------------

const children = new Set();
let browser = null;
let work = null;
let cleaning = null;

const begun = performance.now();
function note(text) {
  if (!opt.verbose) return;
  process.stderr.write("hub_bench: " + ((performance.now() - begun) / 1000).toFixed(1) + " s: " + text + "\n");
}

function started(p) {
  children.add(p);
  p.ended = new Promise((r) => p.on("exit", (code, signal) => r(code ?? signal)));
  p.ended.then(() => children.delete(p));
  return p;
}

function running(p) {
  return p.exitCode === null && p.signalCode === null;
}

async function cleanUp() {
  if (cleaning) return cleaning;
  cleaning = (async () => {
    if (browser) await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
    const left = [...children].filter(running);
    for (const p of left) p.kill("SIGTERM");
    await Promise.race([Promise.all(left.map((p) => p.ended)), sleep(3000)]);
    for (const p of [...children].filter(running)) p.kill("SIGKILL");
    await Promise.race([Promise.all([...children].map((p) => p.ended)), sleep(2000)]);
    if (work && !process.env.VIREO_BENCH_KEEP) rmSync(work, { recursive: true, force: true });
  })();
  return cleaning;
}

async function fail(why) {
  process.stderr.write("hub_bench: " + why + "\n");
  await cleanUp();
  process.exit(1);
}

for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(sig, () => fail("stopped by " + sig));
}
setTimeout(() => fail("the run took longer than " + kRunLimitMs / 60000 + " minutes"), kRunLimitMs).unref();

// ---- small tools -------------------------------------------------------------

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Wall-clock milliseconds from the monotonic clock, as the page measures.
function now() {
  return performance.timeOrigin + performance.now();
}

async function until(what, check, limit = kPatienceMs) {
  const deadline = Date.now() + limit;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("not within " + limit + " ms: " + what);
    await sleep(10);
  }
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}

function ms(x) {
  return x.toFixed(1) + " ms";
}

function row(figure, measured, reference, target, met) {
  const verdict = met === null ? "-" : met ? "met" : "MISSED";
  process.stdout.write(["ROW", figure, measured, reference, target, verdict].join("\t") + "\n");
}

// The environment of a program started here: this one's without the
// machine's own settings (VIREO_...), then the given ones.
function environment(extra) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith("VIREO_")) env[k] = v;
  return { ...env, ...extra };
}

const clockTick = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// CPU seconds a process has used (utime + stime, every thread, the ended
// ones too), from /proc/PID/stat.
function cpuSeconds(pid) {
  try {
    const stat = readFileSync("/proc/" + pid + "/stat", "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / clockTick;
  } catch {
    return NaN;
  }
}

// VmRSS and VmHWM (the peak) of a process, in kB.
function memoryKb(pid) {
  const status = readFileSync("/proc/" + pid + "/status", "utf8");
  const field = (name) => Number((new RegExp("^" + name + ":\\s+(\\d+)", "m").exec(status) || [])[1]);
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

// The same run of clicks each time: a small generator of our own, seeded.
let seed = 20261225;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}

// The moment the door's console takes the hub's key from its socket, seen
// by strace attached to the door: the wall-clock time of the recvfrom that
// returns the key message ('K'), null when it was not seen. Without strace,
// or where it may not trace (ptrace not allowed), the figure is left out.
let traceTrouble = "";
async function traceKeys(pid) {
  const log = join(work, "strace-" + pid);
  const tracer = started(spawn("strace", ["-f", "-ttt", "-e", "trace=recvfrom", "-e", "signal=none", "-o", log, "-p",
    String(pid)], { stdio: ["ignore", "ignore", "pipe"] }));
  let said = "";
  tracer.stderr.on("data", (d) => (said += d));
  await until("strace attaches to the door", () => / attached/.test(said) || !running(tracer), 10000);
  if (!running(tracer)) {
    traceTrouble = "strace cannot trace the door: " + said.trim().split("\n")[0];
    process.stderr.write("hub_bench: " + traceTrouble + "\n");
    opt.trace = false;
    return null;
  }
  return {
    async stop() {
      tracer.kill("SIGTERM");
      await tracer.ended;
      const m = /^\d+\s+(\d+\.\d+) recvfrom\(\d+, "K/m.exec(readFileSync(log, "utf8"));
      return m ? Number(m[1]) * 1000 : null;
    },
  };
}

// ---- the doors and their callers -------------------------------------------------

// A caller on a telnet line: the door's end is descriptor 3 of the door,
// this end is read here as a caller's terminal would be.
class Caller {
  constructor(socket) {
    this.socket = socket;
    this.text = "";
    this.count = 0;  // bytes received, of which text holds the last ones
    this.waiters = [];
    socket.on("data", (d) => {
      this.count += d.length;
      this.text = (this.text + d.toString("latin1")).slice(-65536);
      for (const w of [...this.waiters]) w();
    });
    socket.on("error", () => {});
  }
  write(bytes) {
    this.socket.write(Buffer.from(bytes, "latin1"));
  }
  // Resolves once `pattern` arrives after the first `from` bytes.
  expect(pattern, from, limit = kPatienceMs) {
    return new Promise((resolvePromise, reject) => {
      const check = () => {
        const since = this.text.slice(Math.max(0, this.text.length - (this.count - from)));
        if (!since.includes(pattern)) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolvePromise();
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error("the caller never saw " + JSON.stringify(pattern)));
      }, limit);
      if (!check()) this.waiters.push(check);
    });
  }
}

let lineServer;

async function startDoor(n) {
  const dir = join(work, "node" + n);
  // A remote caller, and the C flag: a page without the paging password.
  execFileSync(programs.vnode, ["init", dir, "--node", String(n), "--local", "0", "--c-flag", "1"],
    { stdio: "ignore" });
  const accepted = new Promise((r) => lineServer.once("connection", r));
  const callerEnd = net.connect(lineServer.address().port, "127.0.0.1");
  const doorEnd = await accepted;
  const caller = new Caller(callerEnd);
  const door = started(spawn(programs.pager1, [String(n)], {
    cwd: dir,
    env: environment({ SYSTEM: "C:\\", VIREO_DRIVE_C: dir, VIREO_COM1: "fd:3,telnet=on",
      VIREO_CONSOLE: "none,socket:" + join(work, "consoles", "console-" + n + ".sock"), VIREO_AUDIO: "none" }),
    stdio: ["ignore", "ignore", "ignore", doorEnd],
  }));
  // The door has its own copy now; this one would only stand in its way.
  doorEnd.destroy();
  return { n, id: String(n), dir, door, caller };
}

// ---- the run -------------------------------------------------------------------

async function main() {
  for (const [name, path] of Object.entries(programs)) {
    if (!existsSync(path)) return fail("no " + name + " at " + path + " (build the hub_frame_viewer target)");
  }
  if (!existsSync(chromiumPath)) return fail("no " + chromiumPath + " (Debian's chromium: scripts/install-deps)");
  if (opt.trace) {
    try {
      execFileSync("strace", ["-V"], { stdio: "ignore" });
    } catch {
      traceTrouble = "no strace";
      process.stderr.write("hub_bench: no strace: the key's arrival at the door is not measured\n");
      opt.trace = false;
    }
  }
  let chromium;
  try {
    ({ chromium } = require("playwright-core"));
  } catch {
    return fail("no playwright-core in tests/web/node_modules (scripts/install-deps installs it)");
  }

  work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-hubbench-"));
  // A runtime directory of the bench's own: serve follows these doors and
  // nobody else's.
  mkdirSync(join(work, "run"), { mode: 0o700 });
  mkdirSync(join(work, "consoles"), { mode: 0o700 });
  lineServer = net.createServer({ pauseOnConnect: true });
  await new Promise((r) => lineServer.listen(0, "127.0.0.1", r));

  const serveLog = [];
  const serve = started(spawn(programs.vnode, ["serve", "--web", "127.0.0.1:0", "--state-dir", join(work, "state"),
    "--node-dir", join(work, "consoles")], { env: environment({ XDG_RUNTIME_DIR: join(work, "run") }),
    stdio: ["ignore", "ignore", "pipe"] }));
  createInterface({ input: serve.stderr }).on("line", (l) => {
    serveLog.push(l);
    note("serve: " + l);
  });
  const listening = await until("serve listens", () => serveLog.find((l) => l.includes("listening at ")));
  const base = /listening at (\S+\/);/.exec(listening)[1];

  const doors = [];
  for (let n = 1; n <= opt.doors; n++) doors.push(await startDoor(n));
  await Promise.all(doors.map((d) => d.caller.expect("other trouble", 0)));
  note(opt.doors + " doors at the menu");

  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // Our own handlers end the browser with everything else; Playwright's
    // would end this process before the doors and the hub.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const board = await context.newPage();

  // What the hub pushes to the board: the door's own times of its events.
  const heard = new Map();  // "kind:id" -> message
  const hearing = new Map();
  board.on("websocket", (ws) => ws.on("framereceived", (f) => {
    let m;
    try {
      m = JSON.parse(f.payload);
    } catch {
      return;
    }
    if (m.t !== "node") return;
    const key = m.kind + ":" + m.node.id;
    heard.set(key, m);
    const w = hearing.get(key);
    if (w) w(m);
  }));
  const hear = (kind, id) => heard.has(kind + ":" + id) ? Promise.resolve(heard.get(kind + ":" + id))
    : new Promise((r, reject) => {
      const timer = setTimeout(() => reject(new Error("the board never heard " + kind + " of node " + id)),
        kPatienceMs);
      hearing.set(kind + ":" + id, (m) => {
        clearTimeout(timer);
        hearing.delete(kind + ":" + id);
        r(m);
      });
    });

  await board.goto(base);
  await board.waitForURL(base + "signin");
  await board.getByLabel("Access token").fill(readFileSync(join(work, "state", "web-token"), "utf8").trim());
  await board.getByRole("button", { name: "Sign in" }).click();
  await board.waitForURL(base);
  await until("every door waits on the board", () => board.evaluate((count) =>
    [...document.querySelectorAll("#board .tile .state")].filter((s) => s.textContent === "Waiting").length === count,
  opt.doors));
  // The tiles' state changes and the Answer clicks, timed in the page.
  await board.evaluate(() => {
    const stamp = () => performance.timeOrigin + performance.now();
    const b = (window.__bench = { paging: {}, clicked: {} });
    new MutationObserver((records) => {
      const t = stamp();
      for (const r of records) {
        const node = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        const tile = node && node.closest(".tile");
        if (!tile) continue;
        const state = tile.querySelector(".state").textContent;
        if (state.startsWith("Paging Sysop") && !(tile.dataset.id in b.paging)) b.paging[tile.dataset.id] = t;
      }
    }).observe(document.getElementById("board"), { subtree: true, childList: true, characterData: true });
    document.addEventListener("click", (e) => {
      const tile = e.target.closest && e.target.closest(".tile");
      if (tile && e.target.closest(".answer")) b.clicked[tile.dataset.id] = stamp();
    }, true);
  });
  const clockGap = await board.evaluate(() => Date.now() - (performance.timeOrigin + performance.now()));
  note("the page's clock is " + clockGap.toFixed(1) + " ms from its Date.now()");

  // ---- 1. the hub's CPU with every door waiting at the menu ----
  await sleep(2000);
  const hubBefore = cpuSeconds(serve.pid);
  const doorsBefore = doors.reduce((s, d) => s + cpuSeconds(d.door.pid), 0);
  const t0 = performance.now();
  await sleep(opt.seconds * 1000);
  const hubAfter = cpuSeconds(serve.pid);
  const doorsAfter = doors.reduce((s, d) => s + cpuSeconds(d.door.pid), 0);
  const wall = (performance.now() - t0) / 1000;
  const hubShare = (hubAfter - hubBefore) / wall;
  const doorsShare = (doorsAfter - doorsBefore) / wall;
  const waitingMemory = memoryKb(serve.pid);
  const doorMemory = memoryKb(doors[opt.doors - 1].door.pid);
  note("hub CPU " + (100 * hubShare).toFixed(3) + " %, doors " + (100 * doorsShare).toFixed(2) + " %");

  // ---- 2. pages, one door after another, each answered from the board ----
  const enterToTile = [], publishToTile = [], enterToPublish = [], clickToKey = [], clickToAnswer = [];
  const ends = [];
  for (let i = 0; i < opt.pages; i++) {
    const d = doors[i];
    const from = d.caller.count;
    d.caller.write("1");
    await d.caller.expect("Reason", from);
    const enter = now();
    d.caller.write("Bench page " + d.n + "\r");
    const paging = await hear("paging", d.id);
    const shown = await until("the tile of node " + d.id + " pages", () =>
      board.evaluate((id) => window.__bench.paging[id], d.id));
    enterToTile.push(shown - enter);
    publishToTile.push(shown - paging.node.pageStartedMs);
    enterToPublish.push(paging.node.pageStartedMs - enter);
    // The sysop clicks at any moment of the countdown's second.
    await sleep(random() * 1000);
    const tracer = opt.trace ? await traceKeys(d.door.pid) : null;
    const tile = board.getByRole("region", { name: "Node " + d.n, exact: true });
    await tile.getByRole("button", { name: "Answer" }).click();
    const answered = await hear("answered", d.id);
    const clicked = await board.evaluate((id) => window.__bench.clicked[id], d.id);
    if (answered.from !== "web") return fail("node " + d.id + " was answered from " + answered.from);
    clickToAnswer.push(answered.timeMs - clicked);
    if (tracer) {
      const taken = await tracer.stop();
      if (taken === null) return fail("the key of node " + d.id + " was not seen taken by its console");
      clickToKey.push(taken - clicked);
    }
    // The tune fades for two seconds before the door ends: the next page
    // does not wait for it.
    ends.push(d);
    note("page " + (i + 1) + ", hub RSS " + memoryKb(serve.pid).rss + " kB: Enter to tile " + ms(shown - enter) +
      ", click to the door's answer " + ms(answered.timeMs - clicked) +
      (tracer ? ", to the key taken " + ms(clickToKey[clickToKey.length - 1]) : ""));
  }

  for (const d of ends) {
    const code = await Promise.race([d.door.ended, sleep(kPatienceMs).then(() => "still running")]);
    if (code !== 0) return fail("the door of node " + d.id + " ended with " + code + " after the answer");
  }

  // ---- 3. the node view while the door redraws its whole screen ----
  const flooded = doors[opt.doors - 1];
  const view = await context.newPage();
  await view.goto(base + "node/" + flooded.id);
  const screen = view.getByLabel("Screen of node " + flooded.n);
  await screen.getByText("Chose A Numba").waitFor({ timeout: kPatienceMs });
  // The sysop's F1 at the view's keyboard opens the chat.
  const from = flooded.caller.count;
  await screen.focus();
  await view.keyboard.press("F1");
  await flooded.caller.expect("help you", from);
  await sleep(500);
  const viewer = started(spawn(programs.viewer, [join(work, "consoles", "console-" + flooded.n + ".sock")],
    { stdio: ["pipe", "pipe", "inherit"] }));
  const frames = [];
  const lastScreen = [];
  const viewerReady = new Promise((r) => createInterface({ input: viewer.stdout }).on("line", (l) => {
    const [kind, a, b] = l.split("\t");
    if (kind === "READY") r();
    else if (kind === "F") frames.push({ t: Number(a), changed: Number(b) });
    else if (kind === "R") lastScreen.push(a);
  }));
  await viewerReady;
  await until("the viewer has the screen", () => frames.length > 0);
  await view.evaluate(() => {
    const stamp = () => performance.timeOrigin + performance.now();
    const b = (window.__bench = { updates: [] });
    new MutationObserver(() => b.updates.push(stamp())).observe(document.getElementById("screen"),
      { subtree: true, childList: true, characterData: true });
  });
  // The caller types lines into the chat as fast as a paste: every line
  // the door takes scrolls the chat, and so the whole screen changes.
  const floodStart = now();
  const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  let k = 0;
  while (now() - floodStart < opt.flood * 1000) {
    let line = "";
    for (let c = 0; c < 60; c++) line += letters[(k * 7 + c * 13 + (c >> 2)) % letters.length];
    flooded.caller.write(line.slice(0, 40 + (k % 20)) + "\r");
    k++;
    await sleep(5);
  }
  // Until the door has shown all of it: no frame for half a second.
  await until("the door's screen settles", () => now() - frames[frames.length - 1].t > 500, 60000);
  await sleep(300);
  viewer.stdin.end();
  await viewer.ended;
  const updates = await view.evaluate(() => window.__bench.updates);
  const viewRows = await view.evaluate(() =>
    [...document.getElementById("screen").children].map((r) =>
      [...r.textContent].map((ch) => (ch === "\u00a0" ? " " : ch < " " || ch > "~" ? "?" : ch)).join("")));
  const during = frames.filter((f) => f.t >= floodStart);
  const applied = updates.filter((t) => t >= floodStart);
  const sameScreen = lastScreen.length > 0 && lastScreen.every((r, i) => viewRows[i] === r);
  if (!sameScreen) {
    note("the console's last screen:\n" + lastScreen.join("\n"));
    note("the node view's:\n" + viewRows.join("\n"));
  }
  const span = (list) => (list.length > 1 ? (list[list.length - 1] - list[0]) / 1000 : NaN);
  const frameRate = (during.length - 1) / span(during.map((f) => f.t));
  const viewRate = (applied.length - 1) / span(applied);
  const cellsPerFrame = during.reduce((s, f) => s + f.changed, 0) / Math.max(1, during.length);
  const lag = applied[applied.length - 1] - during[during.length - 1].t;
  note("flood: " + k + " lines, " + during.length + " frames, " + applied.length + " updates in the view");
  await screen.focus();
  await view.keyboard.press("F1");
  await view.close();

  // ---- 4. memory ----
  const endMemory = memoryKb(serve.pid);

  // ---- the table ----
  const n = opt.doors;
  row(n + " doors waiting at the menu, one browser on the board: hub CPU (" + opt.seconds + " s)",
    (100 * hubShare).toFixed(2) + " % of a core", (100 * doorsShare).toFixed(2) + " % the " + n + " doors", "< 1 %",
    hubShare < 0.01);
  const pages = opt.pages;
  row("page: the caller's Enter to the tile changed in the browser (median of " + pages + ")",
    ms(percentile(enterToTile, 0.5)), "from the door's page event: " + ms(percentile(publishToTile, 0.5)), "< 100 ms",
    percentile(enterToTile, 0.5) < 100);
  row("page: the caller's Enter to the tile changed in the browser (99th percentile)",
    ms(percentile(enterToTile, 0.99)), "from the door's page event: " + ms(percentile(publishToTile, 0.99)),
    "< 300 ms", percentile(enterToTile, 0.99) < 300);
  if (opt.trace) {
    row("\"Answer\" clicked to the key taken by the door's console (median of " + pages + ", strace)",
      ms(percentile(clickToKey, 0.5)) + " (99th percentile " + ms(percentile(clickToKey, 0.99)) + ")",
      "the caller's Enter to the door's page event: " + ms(percentile(enterToPublish, 0.5)), "< 100 ms",
      percentile(clickToKey, 0.5) < 100);
  } else {
    row("\"Answer\" clicked to the key taken by the door's console",
      "not measured (" + (traceTrouble || "--no-strace") + ")", "-", "< 100 ms", null);
  }
  row("\"Answer\" clicked to the door's answer event (median of " + pages + ", clicks spread over a countdown second)",
    ms(percentile(clickToAnswer, 0.5)), "the door looks at its keyboard once a second", "-", null);
  const keptUp = applied.length >= during.length && sameScreen;
  row("node view during a full-screen redraw (" + cellsPerFrame.toFixed(0) + " cells a frame): updates applied",
    applied.length + " in " + span(applied).toFixed(1) + " s, " + viewRate.toFixed(1) + "/s; last " + ms(lag) +
      " after the console's" + (sameScreen ? "" : "; the view's last screen differs"),
    during.length + " frames sent, " + frameRate.toFixed(1) + "/s", "every frame, same screen", keptUp);
  row("hub memory, " + n + " doors and the browser: RSS waiting / after the pages and the flood / peak",
    (waitingMemory.rss / 1024).toFixed(1) + " / " + (endMemory.rss / 1024).toFixed(1) + " / " +
      (endMemory.peak / 1024).toFixed(1) + " MB",
    (doorMemory.rss / 1024).toFixed(1) + " MB one door", "< 40 MB", endMemory.peak < 40 * 1024);

  await cleanUp();
  lineServer.close();
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
