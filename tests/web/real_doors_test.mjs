// The web console of `vireo-node serve` in a real browser, with real doors:
// two pager1 doors run headless with their consoles published in a
// directory serve follows, Debian's chromium driven by playwright-core.
// A page is made at the door's own keyboard (the node view's keys), shows
// on the board and plays, is answered with "Answer", and the door ends
// with the paged flag written back. Run by ctest:
//
//   node --test tests/web/real_doors_test.mjs
//
// with VIREO_NODE_BIN (vireo-node) and VIREO_PAGER1 (the door) of the build.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const vnode = process.env.VIREO_NODE_BIN && resolve(process.env.VIREO_NODE_BIN);
const pager1 = process.env.VIREO_PAGER1 && resolve(process.env.VIREO_PAGER1);
const patience = 20000;

let work, serve, base, browser;
const doors = {};
const serveLog = [];

function door(n) {
  const node = join(work, "node" + n);
  const p = spawn(pager1, [String(n)], {
    cwd: node,
    env: { ...process.env, SYSTEM: "C:\\", VIREO_DRIVE_C: node, VIREO_CONSOLE: "socket:" + join(work, "consoles",
      "console-" + n + ".sock"), VIREO_AUDIO: "none" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  p.ended = new Promise((r) => p.on("exit", (code) => r(code)));
  return p;
}

async function until(what, check, limit = patience) {
  const deadline = Date.now() + limit;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("not within " + limit + " ms: " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  assert.ok(vnode && pager1, "VIREO_NODE_BIN and VIREO_PAGER1 name the build's programs");
  work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-real-"));
  // A runtime directory of the test's own, so that serve follows these
  // doors and no drop-file door of anybody else's on this machine.
  mkdirSync(join(work, "run"), { mode: 0o700 });
  mkdirSync(join(work, "consoles"), { mode: 0o700 });
  execFileSync(vnode, ["init", join(work, "node1")], { stdio: "ignore" });
  execFileSync(vnode, ["init", join(work, "node2"), "--node", "2"], { stdio: "ignore" });
  doors[1] = door(1);
  doors[2] = door(2);
  serve = spawn(vnode, ["serve", "--web", "127.0.0.1:0", "--state-dir", join(work, "state"), "--node-dir",
    join(work, "consoles")], { env: { ...process.env, XDG_RUNTIME_DIR: join(work, "run") },
    stdio: ["ignore", "ignore", "pipe"] });
  createInterface({ input: serve.stderr }).on("line", (l) => serveLog.push(l));
  const line = await until("serve listens", () => serveLog.find((l) => l.includes("listening at ")));
  base = /listening at (\S+\/);/.exec(line)[1];
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
});

after(async () => {
  if (browser) await browser.close();
  for (const p of [...Object.values(doors), serve]) {
    if (p && p.exitCode === null && p.signalCode === null) {
      p.kill("SIGTERM");
      await new Promise((r) => p.on("exit", r));
    }
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test("a page made at a real door is shown, played and answered from the browser", async (t) => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const board = await context.newPage();
  await board.goto(base);
  await board.waitForURL(base + "signin");
  await board.getByLabel("Access token").fill(readFileSync(join(work, "state", "web-token"), "utf8").trim());
  await board.getByRole("button", { name: "Sign in" }).click();
  await board.waitForURL(base);
  const one = board.getByRole("region", { name: "Node 1" });
  await one.getByText("Waiting").waitFor();
  await board.getByRole("region", { name: "Node 2" }).getByText("pager1").waitFor();

  // At the door's keyboard: the C flag (no paging password), operator 1, the reason.
  const view = await context.newPage();
  await view.goto(base + "node/1");
  const screen = view.getByLabel("Screen of node 1");
  await screen.getByText("Chose A Numba").waitFor();
  await view.getByRole("button", { name: "C flag (Alt-C)" }).click();
  await screen.getByText("AsCqf").waitFor();
  await screen.focus();
  await view.keyboard.press("1");
  await screen.getByText("Reason").waitFor();
  await view.getByLabel("Line to type").fill("My modem smokes");
  const sent = Date.now();
  await view.getByRole("button", { name: "Send line" }).click();
  // The second the board is held to is the fake hub's test's; here the
  // time includes the door's own work on a machine that may be busy.
  await one.getByText("Paging Sysop: My modem smokes").waitFor({ timeout: patience });
  t.diagnostic("Enter at the door to the tile: " + (Date.now() - sent) + " ms");
  assert.equal(await board.title(), "(1) Page on node 1");
  await until("the operator's tune plays", () => board.evaluate(() => {
    const a = document.getElementById("tune");
    return !a.paused && a.currentTime > 0 && a.duration > 1;
  }));

  await one.getByRole("button", { name: "Answer" }).click();
  assert.equal(await doors[1].ended, 0);
  await until("the tune stops", () => board.evaluate(() => document.getElementById("tune").paused));
  const record = execFileSync(vnode, ["show", join(work, "node1", "DOORS", "VRDOOR.1")], { encoding: "utf8" });
  assert.match(record, /^ {2}paged +1$/m);
  await board.goto(base + "pages");
  await board.getByRole("row").filter({ hasText: "My modem smokes" }).getByText("Answered from the web").waitFor();
  assert.ok(serveLog.some((l) => l.includes("node 1 answered from the web console")), serveLog.join("\n"));
  await context.close();
});
