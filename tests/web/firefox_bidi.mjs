// A small WebDriver BiDi client for the system's Firefox (Debian's
// firefox-esr), for the browser tests: Firefox speaks BiDi itself on a
// WebSocket when started with --remote-debugging-port, so no driver program
// sits between (playwright-core's own BiDi path asks for commands this ESR
// does not have yet, and its other Firefox path wants a patched build).
//
// It does what the tests need and no more: a fresh profile, one browser,
// pages in user contexts of their own (a cookie jar each, as a new browser
// profile would have), scripts run in the page, elements found by their
// accessible role and name as Firefox's accessibility tree computes them,
// real clicks and keys through the input module, screenshots, cookies, and
// the page's errors (script errors, console errors and warnings, and
// content-security-policy violations) collected per page.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import WebSocket from "ws";

// The profile's preferences. The remote agent sets its own recommended
// automation preferences on top; these are what the console's tests add:
// media that plays without a gesture first, and no traffic from the browser
// to anywhere but this machine (every proxied request goes to a closed
// loopback port; loopback itself is never proxied).
const basePrefs = {
  "media.autoplay.default": 0,
  "media.autoplay.blocking_policy": 0,
  "browser.shell.checkDefaultBrowser": false,
  "browser.aboutwelcome.enabled": false,
  "datareporting.policy.dataSubmissionEnabled": false,
  "toolkit.telemetry.reportingpolicy.firstRun": false,
  "services.settings.server": "http://127.0.0.1:9/remote-settings/v1",
  "network.proxy.type": 1,
  "network.proxy.http": "127.0.0.1",
  "network.proxy.http_port": 9,
  "network.proxy.ssl": "127.0.0.1",
  "network.proxy.ssl_port": 9,
  "network.proxy.no_proxies_on": "",
};

// WebDriver's names of the keys that have no character of their own.
export const Key = {
  Tab: "\uE004", Enter: "\uE007", Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Escape: "\uE00C",
  Backspace: "\uE003", PageUp: "\uE00E", PageDown: "\uE00F",
  F1: "\uE031", F2: "\uE032", F3: "\uE033", F4: "\uE034", F5: "\uE035", F6: "\uE036",
  F7: "\uE037", F8: "\uE038", F9: "\uE039", F10: "\uE03A", F11: "\uE03B", F12: "\uE03C",
};

// An element of a page, as BiDi shares it between commands.
export class Element {
  constructor(page, sharedId) {
    this.page = page;
    this.sharedId = sharedId;
  }
}

function serialise(arg) {
  return arg instanceof Element ? { sharedId: arg.sharedId } : { type: "string", value: JSON.stringify(arg ?? null) };
}

export class Page {
  constructor(browser, context, userContext) {
    this.browser = browser;
    this.context = context;
    this.userContext = userContext;
    this.errors = [];  // what the page reported wrong, as text
  }

  // Runs fn in the page with args (JSON values or Elements) and gives its
  // result: an Element for a DOM element, else the JSON value.
  async evaluate(fn, ...args) {
    const kinds = args.map((a) => a instanceof Element);
    const declaration = "async (kinds, ...a) => { const v = a.map((x, i) => JSON.parse(kinds)[i] ? x : JSON.parse(x));" +
      " const r = await (" + fn.toString() + ")(...v);" +
      " return r instanceof Element ? r : JSON.stringify(r === undefined ? null : r); }";
    const reply = await this.browser.send("script.callFunction", {
      functionDeclaration: declaration,
      target: { context: this.context },
      arguments: [serialise(kinds), ...args.map(serialise)],
      awaitPromise: true,
      resultOwnership: "none",
      userActivation: false,
    });
    if (reply.type === "exception") {
      throw new Error("the page's script failed: " + reply.exceptionDetails.text);
    }
    const r = reply.result;
    if (r.type === "node") return new Element(this, r.sharedId);
    return JSON.parse(r.value);
  }

  async goto(url) {
    await this.browser.send("browsingContext.navigate", { context: this.context, url, wait: "complete" });
  }

  url() {
    return this.evaluate(() => location.href);
  }

  title() {
    return this.evaluate(() => document.title);
  }

  // The elements with this accessible role and name (exact), within an
  // element if given, as Firefox's accessibility tree has them.
  async byRole(role, name, within) {
    const params = { context: this.context, locator: { type: "accessibility", value: { role, name } } };
    if (within) params.startNodes = [{ sharedId: within.sharedId }];
    const reply = await this.browser.send("browsingContext.locateNodes", params);
    return reply.nodes.map((n) => new Element(this, n.sharedId));
  }

  // The one element with this role and name, once there is one.
  async waitRole(role, name, within) {
    return this.browser.until(role + ' "' + name + '"', async () => (await this.byRole(role, name, within))[0]);
  }

  // The form control that a label names, once there is one (a password
  // box has no role of its own to find it by).
  waitLabel(text) {
    return this.browser.until('the box "' + text + '"', () => this.evaluate((t) =>
      [...document.querySelectorAll("input, textarea, select")]
        .find((e) => [...e.labels].some((l) => l.textContent.trim() === t)) || null, text));
  }

  // The element that a CSS selector picks, once there is one.
  waitCss(selector) {
    return this.browser.until(selector, () => this.evaluate((s) => document.querySelector(s), selector));
  }

  // Waits until the element's text holds text.
  async waitText(element, text) {
    await this.browser.until('"' + text + '"', () => this.evaluate((e, t) => e.textContent.includes(t), element, text));
  }

  // A real mouse click at the element's middle.
  async click(element) {
    await this.evaluate((e) => e.scrollIntoView({ block: "center", inline: "center" }), element);
    await this.actions([{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x: 0, y: 0, origin: { type: "element", element: { sharedId: element.sharedId } } },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    }]);
  }

  // Keys pressed one after the other: each a character or a Key, or a
  // chord as an array (the modifiers first), as a person types them.
  async press(...keys) {
    const actions = [];
    for (const k of keys) {
      const chord = Array.isArray(k) ? k : [k];
      for (const v of chord) actions.push({ type: "keyDown", value: v });
      for (const v of [...chord].reverse()) actions.push({ type: "keyUp", value: v });
    }
    await this.actions([{ type: "key", id: "keyboard", actions }]);
  }

  // Clicks into a text box, empties it and types text.
  async fill(element, text) {
    await this.click(element);
    await this.evaluate((e) => e.select(), element);
    await this.press(Key.Backspace, ...text);
  }

  async actions(actions) {
    await this.browser.send("input.performActions", { context: this.context, actions });
    await this.browser.send("input.releaseActions", { context: this.context });
  }

  async setViewport(width, height, devicePixelRatio = 1) {
    await this.browser.send("browsingContext.setViewport", {
      context: this.context, viewport: { width, height }, devicePixelRatio,
    });
  }

  async screenshot(path) {
    const reply = await this.browser.send("browsingContext.captureScreenshot", { context: this.context, origin: "viewport" });
    writeFileSync(path, Buffer.from(reply.data, "base64"));
  }

  async cookies() {
    const reply = await this.browser.send("storage.getCookies", { partition: { type: "context", context: this.context } });
    return reply.cookies.map((c) => ({ ...c, value: c.value.value }));
  }

  // Closes the page and its user context; the cookies go with it.
  async close() {
    await this.browser.send("browsingContext.close", { context: this.context });
    await this.browser.send("browser.removeUserContext", { userContext: this.userContext });
    this.browser.pages.delete(this.context);
  }
}

// Reported on every page before its own scripts run: what the
// content-security policy stopped, so that a test sees it.
const watchPolicy = `() => {
  document.addEventListener("securitypolicyviolation", (e) =>
    console.error("content-security policy stopped " + e.blockedURI + " (" + e.violatedDirective + ")"));
}`;

export class Firefox {
  constructor(process, socket, profile, patience) {
    this.process = process;
    this.socket = socket;
    this.profile = profile;
    this.patience = patience;
    this.nextId = 1;
    this.waiting = new Map();  // command id -> { resolve, reject, method }
    this.pages = new Map();  // browsing context -> Page
    this.exited = new Promise((r) => (process.exitCode !== null ? r() : process.on("exit", r)));
    socket.on("message", (data) => this.receive(JSON.parse(data.toString())));
    socket.on("close", () => {
      for (const w of this.waiting.values()) w.reject(new Error("Firefox closed the connection during " + w.method));
      this.waiting.clear();
    });
  }

  receive(m) {
    if (m.id !== undefined && this.waiting.has(m.id)) {
      const w = this.waiting.get(m.id);
      this.waiting.delete(m.id);
      if (m.type === "error") w.reject(new Error(w.method + ": " + m.error + ": " + m.message));
      else w.resolve(m.result);
    } else if (m.type === "event" && m.method === "log.entryAdded") {
      const e = m.params;
      const page = this.pages.get(e.source && e.source.context);
      if (page && (e.level === "error" || e.level === "warn")) page.errors.push(e.level + ": " + e.text);
    }
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify({ id, method, params }), (err) => {
        if (err) {
          this.waiting.delete(id);
          reject(new Error(method + ": " + err.message));
        }
      });
    });
  }

  // Polls check until it gives something truthy, for at most the patience.
  async until(what, check) {
    const deadline = Date.now() + this.patience;
    for (;;) {
      const v = await check();
      if (v) return v;
      if (Date.now() > deadline) throw new Error("not within " + this.patience + " ms: " + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // A new page (a tab) in a user context of its own.
  async newPage({ width = 1280, height = 800 } = {}) {
    const { userContext } = await this.send("browser.createUserContext", {});
    const { context } = await this.send("browsingContext.create", { type: "tab", userContext });
    const page = new Page(this, context, userContext);
    this.pages.set(context, page);
    await page.setViewport(width, height);
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send("browser.close"), this.exited]);
    } catch {
      // Firefox may drop the connection as it goes; the exit below counts.
    }
    const timer = setTimeout(() => this.process.kill("SIGKILL"), this.patience);
    await this.exited;
    clearTimeout(timer);
    this.socket.terminate();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// Starts Firefox headless on a fresh profile and opens a BiDi session.
// Firefox picks its own free port and says which on stderr.
export async function launchFirefox({ executable = "/usr/bin/firefox-esr", prefs = {}, patience = 20000 } = {}) {
  const profile = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-firefox-"));
  const all = { ...basePrefs, ...prefs };
  writeFileSync(join(profile, "user.js"),
    Object.entries(all).map(([k, v]) => "user_pref(" + JSON.stringify(k) + ", " + JSON.stringify(v) + ");\n").join(""));
  const child = spawn(executable,
    ["--headless", "--no-remote", "--profile", profile, "--remote-debugging-port", "0", "about:blank"],
    { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, MOZ_HEADLESS: "1" } });
  const output = [];
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail("Firefox did not open its remote port within " + patience + " ms"), patience);
    function fail(why) {
      clearTimeout(timer);
      child.kill("SIGKILL");
      rmSync(profile, { recursive: true, force: true });
      reject(new Error(why + "; it said:\n" + output.join("\n")));
    }
    child.on("error", (e) => fail("Firefox (" + executable + ") did not start: " + e.message));
    child.on("exit", (code) => fail("Firefox ended (exit code " + code + ") before it opened its remote port"));
    createInterface({ input: child.stderr }).on("line", (l) => {
      output.push(l);
      const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(l);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        child.removeAllListeners("error");
        resolve(m[1]);
      }
    });
  });
  const socket = new WebSocket(address.replace(/\/$/, "") + "/session", { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", (e) => reject(new Error("the BiDi socket " + address + ": " + e.message)));
  });
  const browser = new Firefox(child, socket, profile, patience);
  await browser.send("session.new", { capabilities: { alwaysMatch: { acceptInsecureCerts: false } } });
  await browser.send("session.subscribe", { events: ["log.entryAdded"] });
  await browser.send("script.addPreloadScript", { functionDeclaration: watchPolicy });
  return browser;
}
