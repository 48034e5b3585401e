// The web console in a real browser: Debian's chromium, headless, driven
// by playwright-core (no browser of its own is downloaded), against the
// console of a test program over a fake hub with two doors
// (web_console_fake_hub). Run by ctest:
//
//   node --test tests/web/browser_test.mjs
//
// with VIREO_WEB_SERVER (the test program), VIREO_WEB_ASSETS (the staged
// assets) and optionally VIREO_WEB_FONT and VIREO_WEB_SCREENSHOT (where to
// write a picture of the board during a page).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const server = process.env.VIREO_WEB_SERVER;
const assets = process.env.VIREO_WEB_ASSETS;
const patience = 20000;  // an effect that does not come within this is a failure

let hub, base, link, browser, work;
const stdoutLines = [];
const stderrLines = [];
let lineWaiters = [];

function waitLine(lines, pattern) {
  return new Promise((resolve, reject) => {
    const found = lines.find((l) => pattern.test(l));
    if (found) return resolve(found);
    const timer = setTimeout(() => reject(new Error("no line like " + pattern + " from the hub")), patience);
    lineWaiters.push({ lines, pattern, resolve: (l) => { clearTimeout(timer); resolve(l); } });
  });
}

function collect(stream, lines) {
  createInterface({ input: stream }).on("line", (l) => {
    lines.push(l);
    lineWaiters = lineWaiters.filter((w) => {
      if (w.lines === lines && w.pattern.test(l)) {
        w.resolve(l);
        return false;
      }
      return true;
    });
  });
}

// A command to the fake hub, and its answer line.
async function command(text, answer = /^ok$/) {
  const from = stdoutLines.length;
  hub.stdin.write(text + "\n");
  const deadline = Date.now() + patience;
  while (Date.now() < deadline) {
    const l = stdoutLines.slice(from).find((x) => answer.test(x));
    if (l) return l;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error("the hub did not answer " + text);
}
const hubState = async () => JSON.parse(await command("state", /^\{/));

async function until(what, check) {
  const deadline = Date.now() + patience;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("not within " + patience + " ms: " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function signedInPage(options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  await page.goto(base + "signin");
  await page.getByLabel("Access token").fill(await token());
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL(base);
  return page;
}

async function token() {
  const { readFileSync } = await import("node:fs");
  return readFileSync(join(work, "state", "web-token"), "utf8").trim();
}

before(async () => {
  assert.ok(server && assets, "VIREO_WEB_SERVER and VIREO_WEB_ASSETS name the test program and the assets");
  work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-browser-"));
  const args = ["--assets", assets, "--state", join(work, "state")];
  if (process.env.VIREO_WEB_FONT) args.push("--font", process.env.VIREO_WEB_FONT);
  hub = spawn(server, args, { stdio: ["pipe", "pipe", "pipe"] });
  collect(hub.stdout, stdoutLines);
  collect(hub.stderr, stderrLines);
  base = (await waitLine(stdoutLines, /^url /)).slice(4);
  link = /(http\S+signin#once=[0-9a-f]+)/.exec(await waitLine(stderrLines, /signin#once=/))[1];
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (hub) {
    hub.stdin.end("quit\n");
    await new Promise((r) => (hub.exitCode !== null ? r() : hub.on("exit", r)));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the one-time link signs in and leaves a clean address", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(link);
  await page.waitForURL(base);
  assert.equal(page.url(), base);
  await page.getByRole("region", { name: "Node 1" }).waitFor();
  // A second use of the same link signs nobody in.
  const other = await (await browser.newContext()).newPage();
  await other.goto(link);
  await other.getByText("has been used or is too old").waitFor();
  assert.equal(other.url(), base + "signin");
  await context.close();
});

test("the token signs in; a wrong one is told so", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base);
  await page.waitForURL(base + "signin");
  await page.getByLabel("Access token").fill("0".repeat(64));
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("alert").filter({ hasText: "not the access token" }).waitFor();
  await page.getByLabel("Access token").fill(await token());
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL(base);
  const cookies = await context.cookies();
  const session = cookies.find((c) => c.name === "vireo_session");
  assert.ok(session && session.httpOnly && session.sameSite === "Strict");
  await context.close();
});

test("the board shows both doors; a page stands out within a second, plays and is answered", async (t) => {
  const page = await signedInPage();
  const one = page.getByRole("region", { name: "Node 1" });
  const two = page.getByRole("region", { name: "Node 2" });
  await one.getByText("Ada Lovelace").waitFor();
  await two.getByText("Alan Turing").waitFor();
  await one.getByText("pager1").waitFor();
  await two.getByText("Waiting").waitFor();
  assert.equal(await two.getByRole("button", { name: "Answer" }).isVisible(), false);

  const started = Date.now();
  await command("page 2 45 My modem smokes");
  await two.getByText("Paging Sysop: My modem smokes").waitFor({ timeout: 1000 });
  const shown = Date.now() - started;
  t.diagnostic("page to tile: " + shown + " ms");
  assert.ok(shown < 1000, "the page took " + shown + " ms to show");
  assert.match(await two.getAttribute("class"), /paging/);
  await until("the title names the page", async () => (await page.title()) === "(1) Page on node 2");
  await until("the tune plays", () => page.evaluate(() => {
    const a = document.getElementById("tune");
    return !a.paused && a.currentTime > 0 && a.src.includes("/tunes/2.wav");
  }));
  await page.getByRole("alert").filter({ hasText: "Page on node 2 from Alan Turing" }).waitFor();

  // The mute switch silences the tune without stopping it.
  await page.getByRole("button", { name: "Mute" }).click();
  assert.equal(await page.evaluate(() => document.getElementById("tune").muted), true);
  await page.getByRole("button", { name: "Mute" }).click();

  if (process.env.VIREO_WEB_SCREENSHOT) {
    await page.setViewportSize({ width: 1000, height: 310 });
    await page.screenshot({ path: process.env.VIREO_WEB_SCREENSHOT });
  }

  // Keyboard only: Tab to the page's Answer button, Enter.
  let focused = "";
  for (let i = 0; i < 40 && focused !== "Answer"; i++) {
    await page.keyboard.press("Tab");
    focused = await page.evaluate(() => document.activeElement.textContent);
  }
  assert.equal(focused, "Answer");
  await page.keyboard.press("Enter");
  await until("the hub had the answer", async () => (await hubState()).answers.includes("2 from web"));
  await two.getByText("Answered").waitFor();
  await until("the tune stops", () => page.evaluate(() => document.getElementById("tune").paused));
  assert.equal(await page.title(), "Vireo hub");
  await page.context().close();
});

test("a page shows a notification where the browser allows it, and it leads to the node", async () => {
  const context = await browser.newContext();
  await context.grantPermissions(["notifications"], { origin: base.slice(0, -1) });
  // The browser's own notifications are the desktop's: the page's calls are
  // what is looked at here.
  await context.addInitScript(() => {
    window.notes = [];
    window.Notification = class {
      static permission = "granted";
      static requestPermission() { return Promise.resolve("granted"); }
      constructor(title, options) {
        window.notes.push({ title, tag: options.tag });
        window.lastNote = this;
      }
    };
  });
  const page = await context.newPage();
  await page.goto(base + "signin");
  await page.getByLabel("Access token").fill(await token());
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL(base);
  await page.getByRole("region", { name: "Node 1" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Allow notifications" }).isVisible(), false);
  await command("page 1 20 Notify me");
  const notes = await until("a notification", () => page.evaluate(() => window.notes.length && window.notes));
  assert.deepEqual(notes, [{ title: "Page on node 1 from Ada Lovelace: Notify me", tag: "vireo-1" }]);
  await page.evaluate(() => window.lastNote.onclick());
  await page.waitForURL(base + "node/1");
  await command("miss 1");
  await context.close();
});

test("the pages list: newest first, a missed page marked until seen", async () => {
  const page = await signedInPage();
  await command("page 1 30 Are you there");
  await command("miss 1");
  await page.goto(base + "pages");
  const rows = page.getByRole("row");
  await rows.filter({ hasText: "Are you there" }).waitFor();
  const texts = await rows.allTextContents();
  assert.match(texts[1], /Are you there.*Not answered.*Missed/);
  assert.match(texts[2], /Notify me.*Not answered.*Missed/);
  assert.match(texts[3], /My modem smokes.*Answered from the web/);
  await page.getByRole("link", { name: /2 missed/ }).waitFor();
  await page.getByRole("button", { name: "Mark missed pages seen" }).click();
  await until("the mark is gone", async () => (await page.getByText("Missed", { exact: true }).count()) === 0);
  assert.ok((await hubState()).pages.every((p) => p.seen));
  await page.context().close();
});

test("the node view: the screen, keys typed on it and the key bar", async () => {
  const page = await signedInPage();
  await page.goto(base + "node/1");
  const screen = page.getByLabel("Screen of node 1");
  await screen.getByText("Welcome to the pager, Ada.").waitFor();
  await screen.getByText("Flags: csf").waitFor();
  assert.ok((await screen.textContent()).includes("╔══"), "code page 437 box lines are drawn as such");
  const before = (await hubState()).keys.length;
  await page.getByRole("button", { name: "C flag (Alt-C)" }).click();
  await screen.getByText("Flags: Csf").waitFor();
  await screen.focus();
  await page.keyboard.press("x");
  await page.keyboard.press("F1");
  await page.keyboard.press("Shift+F3");
  await until("the keys reached the door", async () => (await hubState()).keys.length >= before + 4);
  const keys = (await hubState()).keys.slice(before);
  assert.deepEqual(keys, [
    { node: "1", ch: 0, scan: 46 },
    { node: "1", ch: 120, scan: 45 },
    { node: "1", ch: 0, scan: 59 },
    { node: "1", ch: 0, scan: 86 },
  ]);
  // The screen's text can be selected and copied; Ctrl-C then is no key.
  const count = (await hubState()).keys.length;
  await screen.selectText();
  assert.match(await page.evaluate(() => window.getSelection().toString()), /Welcome to the pager, Ada\./);
  await page.keyboard.press("Control+C");
  await page.keyboard.press("Control+A");
  await until("Ctrl-A reached the door", async () => (await hubState()).keys.length === count + 1);
  assert.deepEqual((await hubState()).keys.slice(count), [{ node: "1", ch: 1, scan: 30 }]);
  await page.getByLabel("Line to type").fill("Hi Ada");
  await page.getByRole("button", { name: "Send line" }).click();
  await until("the line reached the door", async () => (await hubState()).chat.includes("1: Hi Ada"));
  await page.context().close();
});

test("a phone-sized screen: the board stacks, the node view fits", async () => {
  const page = await signedInPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const one = await page.getByRole("region", { name: "Node 1" }).boundingBox();
  const two = await page.getByRole("region", { name: "Node 2" }).boundingBox();
  assert.ok(two.y >= one.y + one.height, "the second tile is below the first");
  await page.goto(base + "node/2");
  const screen = page.getByLabel("Screen of node 2");
  await screen.getByText("Welcome to the pager, Alan.").waitFor();
  const box = await screen.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 390, "the screen is " + box.width + " px wide at " + box.x);
  await page.context().close();
});

test("every control has an accessible name", async () => {
  const page = await signedInPage();
  for (const path of ["", "pages", "node/1"]) {
    await page.goto(base + path);
    await page.waitForLoadState("networkidle");
    const unnamed = await page.evaluate(() => [...document.querySelectorAll("button, a, input, [tabindex]")]
      .filter((e) => !e.hidden && e.offsetParent !== null)
      .filter((e) => !(e.getAttribute("aria-label") || e.textContent.trim() || (e.labels && e.labels.length)))
      .map((e) => e.outerHTML));
    assert.deepEqual(unnamed, [], path);
  }
  await page.context().close();
});

test("sign out ends the session", async () => {
  const page = await signedInPage();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.waitForURL(base + "signin");
  await page.goto(base);
  await page.waitForURL(base + "signin");
  await page.context().close();
});
