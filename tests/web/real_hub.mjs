// What the browser tests with real programs share: `vireo-node serve` on a
// free loopback port following the test's own console directories,
// Debian's chromium headless through playwright-core, a signed-in board,
// and polling with a deadline.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// An effect that does not come within this is a failure; generous, for a
// machine that is busy with other builds and tests.
export const patience = 20000;

// what: the effect in words, or a function that says it (and what there is
// instead) when the deadline has passed.
export async function until(what, check, limit = patience) {
  const deadline = Date.now() + limit;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) {
      throw new Error("not within " + limit + " ms: " + (typeof what === "function" ? what() : what));
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A child's output lines, kept as they come.
export function collectLines(stream, lines) {
  createInterface({ input: stream }).on("line", (l) => lines.push(l));
}

// `vireo-node serve` on 127.0.0.1 following nodeDirs; its runtime
// directory is the test's own (runDir), so that it follows no door of
// anybody else's on this machine. Its stderr lines go to log.
export async function startServe(vnode, { runDir, stateDir, nodeDirs, log }) {
  const args = ["serve", "--web", "127.0.0.1:0", "--state-dir", stateDir];
  for (const d of nodeDirs) args.push("--node-dir", d);
  const serve = spawn(vnode, args, { env: { ...process.env, XDG_RUNTIME_DIR: runDir },
    stdio: ["ignore", "ignore", "pipe"] });
  collectLines(serve.stderr, log);
  const line = await until("serve listens", () => log.find((l) => l.includes("listening at ")));
  return { serve, base: /listening at (\S+\/);/.exec(line)[1] };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
}

// The board of a new page of context, signed in with the access token.
export async function signIn(context, base, stateDir) {
  const board = await context.newPage();
  await board.goto(base);
  await board.waitForURL(base + "signin");
  await board.getByLabel("Access token").fill(readFileSync(join(stateDir, "web-token"), "utf8").trim());
  await board.getByRole("button", { name: "Sign in" }).click();
  await board.waitForURL(base);
  return board;
}

// Ends the children still running, each with SIGTERM, and waits for them.
export async function stopAll(children) {
  for (const p of children) {
    if (p && p.exitCode === null && p.signalCode === null) {
      p.kill("SIGTERM");
      await new Promise((r) => p.on("exit", r));
    }
  }
}
