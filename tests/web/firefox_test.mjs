// The web console in a real Firefox: Debian's firefox-esr, headless,
// driven over WebDriver BiDi by our own small client (firefox_bidi.mjs),
// against the console of the fake hub with two doors, as browser_test.mjs
// does with chromium. Run by ctest:
//
//   node tests/web/firefox_test.mjs
//
// with VIREO_WEB_SERVER, VIREO_WEB_ASSETS and optionally VIREO_WEB_FONT as
// there; VIREO_FIREFOX names the browser (else firefox-esr or firefox on
// PATH), and VIREO_FIREFOX_SCREENSHOT where to write a picture of the board
// during a page. Without a Firefox it says so and exits 77, which ctest
// counts as skipped. Every page must end without a script error, console
// error or warning, or content-security-policy violation.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { startFakeHub } from "./fake_hub_process.mjs";
import { Key, launchFirefox } from "./firefox_bidi.mjs";

function findFirefox() {
  if (process.env.VIREO_FIREFOX) return process.env.VIREO_FIREFOX;
  for (const name of ["firefox-esr", "firefox"]) {
    for (const dir of (process.env.PATH || "").split(delimiter)) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {
        // not in this directory
      }
    }
  }
  return "";
}

const firefox = findFirefox();
if (!firefox) {
  console.log("firefox_test: skipped: no Firefox (firefox-esr or firefox) on PATH; scripts/install-deps installs it");
  process.exit(77);
}

const patience = 20000;  // an effect that does not come within this is a failure
let hub, browser;

const until = (what, check) => browser.until(what, check);

async function signedInPage(size) {
  const page = await browser.newPage(size);
  await page.goto(hub.base + "signin");
  await page.fill(await page.waitLabel("Access token"), hub.token());
  await page.click(await page.waitRole("button", "Sign in"));
  await until("the board after signing in", async () => (await page.url()) === hub.base);
  return page;
}

// The page has reported nothing wrong; it is closed.
async function done(page) {
  assert.deepEqual(page.errors, [], "what the page reported");
  await page.close();
}

const box = (page, e) => page.evaluate((x) => {
  const r = x.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}, e);

before(async () => {
  hub = await startFakeHub({ patience });
  browser = await launchFirefox({ executable: firefox, patience });
});

after(async () => {
  if (browser) await browser.close();
  if (hub) await hub.stop();
});

test("the one-time link signs in and leaves a clean address", async () => {
  const page = await browser.newPage();
  await page.goto(hub.link);
  await until("the board", async () => (await page.url()) === hub.base);
  await page.waitRole("region", "Node 1");
  // A second use of the same link signs nobody in.
  const other = await browser.newPage();
  await other.goto(hub.link);
  await other.waitText(await other.waitRole("alert"), "has been used or is too old");
  assert.equal(await other.url(), hub.base + "signin");
  await done(other);
  await done(page);
});

test("the token signs in; a wrong one is told so", async () => {
  const page = await browser.newPage();
  await page.goto(hub.base);
  await until("the sign-in page", async () => (await page.url()) === hub.base + "signin");
  await page.fill(await page.waitLabel("Access token"), "0".repeat(64));
  await page.click(await page.waitRole("button", "Sign in"));
  await page.waitText(await page.waitRole("alert"), "not the access token");
  await page.fill(await page.waitLabel("Access token"), hub.token());
  await page.click(await page.waitRole("button", "Sign in"));
  await until("the board", async () => (await page.url()) === hub.base);
  const session = (await page.cookies()).find((c) => c.name === "vireo_session");
  assert.ok(session, "a session cookie");
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, "strict");
  await done(page);
});

test("the board shows both doors; a page stands out within a second, plays and is answered", async (t) => {
  const page = await signedInPage();
  const one = await page.waitRole("region", "Node 1");
  const two = await page.waitRole("region", "Node 2");
  await page.waitText(one, "Ada Lovelace");
  await page.waitText(one, "pager1");
  await page.waitText(two, "Alan Turing");
  await page.waitText(two, "Waiting");
  assert.deepEqual(await page.byRole("button", "Answer", two), [], "no Answer before a page");

  const started = Date.now();
  await hub.command("page 2 45 My modem smokes");
  await page.waitText(two, "Paging Sysop: My modem smokes");
  const shown = Date.now() - started;
  t.diagnostic("page to tile: " + shown + " ms");
  assert.ok(shown < 1000, "the page took " + shown + " ms to show");
  assert.equal(await page.evaluate((e) => e.classList.contains("paging"), two), true);
  await until("the title names the page", async () => (await page.title()) === "(1) Page on node 2");
  await until("the tune plays", () => page.evaluate(() => {
    const a = document.getElementById("tune");
    return !a.paused && a.currentTime > 0 && a.src.includes("/tunes/2.wav");
  }));
  assert.equal(await page.evaluate(() => document.getElementById("play-blocked").hidden), true);
  await page.waitText(await page.waitCss("#alert"), "Page on node 2 from Alan Turing");

  // The mute switch silences the tune without stopping it.
  const mute = await page.waitRole("button", "Mute");
  await page.click(mute);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("tune").muted, document.getElementById("tune").paused]),
    [true, false]);
  await page.click(mute);

  if (process.env.VIREO_FIREFOX_SCREENSHOT) {
    await page.setViewport(1000, 310);
    await page.screenshot(process.env.VIREO_FIREFOX_SCREENSHOT);
  }

  // Keyboard only: Tab to the page's Answer button, Enter.
  let focused = "";
  for (let i = 0; i < 40 && focused !== "Answer"; i++) {
    await page.press(Key.Tab);
    focused = await page.evaluate(() => document.activeElement.textContent);
  }
  assert.equal(focused, "Answer");
  await page.press(Key.Enter);
  await until("the hub had the answer", async () => (await hub.state()).answers.includes("2 from web"));
  await page.waitText(two, "Answered");
  await until("the tune stops", () => page.evaluate(() => document.getElementById("tune").paused));
  assert.equal(await page.title(), "Vireo hub");
  await done(page);
});

test("the pages list: newest first, a missed page marked until seen", async () => {
  const page = await signedInPage();
  await hub.command("page 1 30 Are you there");
  await hub.command("miss 1");
  await page.goto(hub.base + "pages");
  const rows = () => page.evaluate(() => [...document.querySelectorAll("tr")].map((r) => r.textContent));
  await until("the new page in the list", async () => (await rows()).some((r) => r.includes("Are you there")));
  const texts = await rows();
  assert.equal(texts.length, 3);
  assert.match(texts[1], /Are you there.*Not answered.*Missed/);
  assert.match(texts[2], /My modem smokes.*Answered from the web/);
  await page.waitRole("link", "Pages 1 missed");
  await page.click(await page.waitRole("button", "Mark missed pages seen"));
  await until("the mark is gone", async () => !(await rows()).some((r) => r.includes("Missed")));
  assert.ok((await hub.state()).pages.every((p) => p.seen));
  await done(page);
});

test("the node view: the screen, keys typed on it and the key bar", async () => {
  const page = await signedInPage();
  await page.goto(hub.base + "node/1");
  const screen = await page.waitCss("#screen");
  await page.waitText(screen, "Welcome to the pager, Ada.");
  await page.waitText(screen, "Flags: csf");
  assert.equal(await page.evaluate((e) => e.getAttribute("aria-label"), screen), "Screen of node 1");
  assert.ok((await page.evaluate((e) => e.textContent, screen)).includes("╔══"), "code page 437 box lines are drawn as such");
  const before = (await hub.state()).keys.length;
  await page.click(await page.waitRole("button", "C flag (Alt-C)"));
  await page.waitText(screen, "Flags: Csf");
  // Typed on the focused screen: a letter, a function key, a shifted one
  // and Alt-C, which Firefox lets through to the page.
  await page.click(screen);
  assert.equal(await page.evaluate((e) => document.activeElement === e, screen), true, "the screen has the focus");
  await page.press("x", Key.F1, [Key.Shift, Key.F3], [Key.Alt, "c"]);
  await until("the keys reached the door", async () => (await hub.state()).keys.length >= before + 5);
  assert.deepEqual((await hub.state()).keys.slice(before), [
    { node: "1", ch: 0, scan: 46 },
    { node: "1", ch: 120, scan: 45 },
    { node: "1", ch: 0, scan: 59 },
    { node: "1", ch: 0, scan: 86 },
    { node: "1", ch: 0, scan: 46 },
  ]);
  await page.waitText(screen, "Flags: csf");
  // The screen's text can be selected and copied; Ctrl-C then is no key.
  const count = (await hub.state()).keys.length;
  const selected = await page.evaluate((e) => {
    window.getSelection().selectAllChildren(e);
    return window.getSelection().toString();
  }, screen);
  assert.match(selected, /Welcome to the pager, Ada\./);
  await page.press([Key.Control, "c"], [Key.Control, "a"]);
  await until("Ctrl-A reached the door", async () => (await hub.state()).keys.length === count + 1);
  assert.deepEqual((await hub.state()).keys.slice(count), [{ node: "1", ch: 1, scan: 30 }]);
  await page.fill(await page.waitLabel("Line to type"), "Hi Ada");
  await page.click(await page.waitRole("button", "Send line"));
  await until("the line reached the door", async () => (await hub.state()).chat.includes("1: Hi Ada"));
  await done(page);
});

test("a phone-sized screen: the board stacks, the node view fits", async () => {
  const page = await signedInPage({ width: 390, height: 844 });
  const one = await box(page, await page.waitRole("region", "Node 1"));
  const two = await box(page, await page.waitRole("region", "Node 2"));
  assert.ok(two.y >= one.y + one.height, "the second tile is below the first");
  assert.ok(one.x >= 0 && one.x + one.width <= 390, "the tile is " + one.width + " px wide at " + one.x);
  await page.goto(hub.base + "node/2");
  const screen = await page.waitCss("#screen");
  await page.waitText(screen, "Welcome to the pager, Alan.");
  const s = await box(page, screen);
  assert.ok(s.x >= 0 && s.x + s.width <= 390, "the screen is " + s.width + " px wide at " + s.x);
  for (const path of ["", "node/2", "pages"]) {
    await page.goto(hub.base + path);
    await page.waitCss("#connection:empty");
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, "/" + path + " is " + wide + " px wide on a 390 px screen");
  }
  await done(page);
});

// Firefox draws a scroll bar that takes its width from the page: the
// screen, and the focus ring around it, must fit the frame that is left,
// not the window, at every size.
test("the node view's screen and its focus ring fit the frame, scroll bar or not", async () => {
  const page = await signedInPage();
  for (const [width, height] of [[1400, 700], [1000, 700], [1000, 1400], [700, 900], [390, 844], [320, 568]]) {
    await page.setViewport(width, height);
    await page.goto(hub.base + "node/1");
    const screen = await page.waitCss("#screen");
    await page.waitText(screen, "Welcome to the pager, Ada.");
    await page.press(Key.Tab, [Key.Shift, Key.Tab]);  // a focus from the keyboard shows its ring
    const fit = await page.evaluate((e) => {
      const s = e.getBoundingClientRect(), f = e.parentElement.getBoundingClientRect(), style = getComputedStyle(e);
      const ring = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
      return {
        focused: document.activeElement === e && style.outlineStyle !== "none",
        ring: [s.left - ring - f.left, f.right - s.right - ring, s.top - ring - f.top, f.bottom - s.bottom - ring],
        bar: innerWidth - document.documentElement.clientWidth,
      };
    }, screen);
    const where = width + "x" + height + " (scroll bar " + fit.bar + " px)";
    assert.ok(fit.focused, where + ": the screen has the focus and its ring");
    assert.ok(fit.ring.every((room) => room >= -0.5),
      where + ": room between the screen's ring and the frame (left, right, top, bottom): " + fit.ring.join(", "));
  }
  await done(page);
});

test("sign out ends the session", async () => {
  const page = await signedInPage();
  await page.click(await page.waitRole("button", "Sign out"));
  await until("the sign-in page", async () => (await page.url()) === hub.base + "signin");
  await page.goto(hub.base);
  await until("the sign-in page again", async () => (await page.url()) === hub.base + "signin");
  await done(page);
});
