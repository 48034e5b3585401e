// The web console over the fake hub (web_console_fake_hub, from
// VIREO_WEB_SERVER with the assets of VIREO_WEB_ASSETS) as a child of the
// test: where it serves, its one-time sign-in link, the access token, and
// its commands on stdin (see fake_hub_server.cpp) with their answers.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// Lines of a stream, kept, and promises of lines to come.
class Lines {
  constructor(stream) {
    this.all = [];
    this.waiters = [];
    createInterface({ input: stream }).on("line", (l) => {
      this.all.push(l);
      this.waiters = this.waiters.filter((w) => {
        if (!w.pattern.test(l)) return true;
        w.resolve(l);
        return false;
      });
    });
  }

  // The first line from index `from` on that matches, within patience ms.
  next(pattern, patience, from = 0) {
    const found = this.all.slice(from).find((l) => pattern.test(l));
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the fake hub said nothing like " + pattern)), patience);
      this.waiters.push({ pattern, resolve: (l) => { clearTimeout(timer); resolve(l); } });
    });
  }
}

export async function startFakeHub({ patience = 20000 } = {}) {
  const server = process.env.VIREO_WEB_SERVER, assets = process.env.VIREO_WEB_ASSETS;
  if (!server || !assets) throw new Error("VIREO_WEB_SERVER and VIREO_WEB_ASSETS name the test program and the assets");
  const work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "vireo-fake-hub-"));
  const args = ["--assets", assets, "--state", join(work, "state")];
  if (process.env.VIREO_WEB_FONT) args.push("--font", process.env.VIREO_WEB_FONT);
  const child = spawn(server, args, { stdio: ["pipe", "pipe", "pipe"] });
  const out = new Lines(child.stdout), err = new Lines(child.stderr);
  const exited = new Promise((r) => child.on("exit", r));
  // A program that cannot start or ends at once says why here, not by a time-out.
  const failed = new Promise((_, reject) => {
    child.on("error", (e) => reject(new Error("the fake hub " + server + " did not start: " + e.message)));
    child.on("exit", (code) => reject(new Error("the fake hub ended (exit code " + code + "): " + err.all.join("\n"))));
  });
  const started = Promise.all([out.next(/^url /, patience), err.next(/signin#once=/, patience)]);
  started.catch(() => {});
  failed.catch(() => {});
  const [url, signIn] = await Promise.race([started, failed]);
  const base = url.slice(4);
  const link = /(http\S+signin#once=[0-9a-f]+)/.exec(signIn)[1];

  // Sends a command and gives the first line after it that answers it.
  async function command(text, answer = /^ok$/) {
    const from = out.all.length;
    child.stdin.write(text + "\n");
    return out.next(answer, patience, from);
  }

  return {
    base,
    link,
    command,
    state: async () => JSON.parse(await command("state", /^\{/)),
    token: () => readFileSync(join(work, "state", "web-token"), "utf8").trim(),
    async stop() {
      child.stdin.end("quit\n");
      await exited;
      rmSync(work, { recursive: true, force: true });
    },
  };
}
