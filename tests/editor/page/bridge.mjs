// Joins a headless Chromium page to the page bridge (the editor's real C++
// side): the bridge's bootstrap runs first in the page, what the page posts
// to window.__JUCE__ goes to the bridge, the bridge's scripts run in the
// page, and every request under the resource-provider address is answered by
// the bridge's resource provider. Nothing of the page protocol is written
// here: this file only carries texts and bytes.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const bridgeProgram = process.env.VANTIDE_PAGE_BRIDGE;
export const artefacts = process.env.VANTIDE_ARTEFACTS || tmpdir();

const resourceRoot = "https://juce.backend/";

// The longest a test waits for something that should happen (a page served,
// a click taken, a condition met) while what it watches still changes. A
// bound only for what never comes: a machine busy with other work (a build
// beside the tests) takes many times the usual time.
export const patience = 120000;

// A wait gives up once what it watches has read the same for this long: a
// broken behaviour shows in well under a minute, and a machine however busy
// moves what is on its way within it.
export const stall = 25000;

// The processor time this process's descendants have used so far, and which
// they are: the work of the browser and the page bridge, which goes on while
// one of them is still on its way.
export function descendantsWork() {
  const processes = [];
  for (const name of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name))
      continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "latin1");
    } catch {
      continue; // ended meanwhile
    }
    // pid (comm) state ppid ... utime stime (the 14th and 15th fields): the
    // name may hold spaces and brackets.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    processes.push({ pid: Number(name), parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
  }
  let reading = "";
  const parents = [process.pid];
  while (parents.length > 0) {
    const parent = parents.pop();
    for (const p of processes)
      if (p.parent === parent) {
        reading += `${p.pid}:${p.ticks} `;
        parents.push(p.pid);
      }
  }
  return reading;
}

export class Bridge {
  constructor() {
    if (!bridgeProgram)
      throw new Error("VANTIDE_PAGE_BRIDGE names the page bridge program");
    this.process = spawn(bridgeProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.seq = 0;
    this.pending = new Map();
    this.listeners = [];
    this.ready = settled(new Promise((resolve) => { this.onReady = resolve; }), "the bridge's start");
    createInterface({ input: this.process.stdout }).on("line", (line) => this.received(JSON.parse(line)));
  }

  received(message) {
    if (message.op === "ready")
      this.onReady();
    else if (message.op === "reply") {
      const resolve = this.pending.get(message.seq);
      this.pending.delete(message.seq);
      if (resolve)
        resolve(message);
    } else
      for (const listener of this.listeners)
        listener(message);
  }

  send(message) {
    this.process.stdin.write(JSON.stringify(message) + "\n");
  }

  request(message) {
    const seq = ++this.seq;
    return settled(new Promise((resolve) => {
      this.pending.set(seq, resolve);
      this.send({ ...message, seq });
    }), "the bridge's reply to " + message.op);
  }

  query() {
    return this.request({ op: "query" });
  }

  async close() {
    this.process.stdin.end();
    await new Promise((resolve) => {
      if (this.process.exitCode !== null)
        resolve();
      else
        this.process.on("exit", resolve);
    });
  }
}

// One headless Chromium for the whole run; every context it gives is a fresh,
// isolated profile of its own (storage, cache and cookies), closed with the
// test that opened it.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

// Opens the editor in the bridge and shows its page in a new browser page of
// the given size. Returns the page, the messages the page posted, the
// resources it was given and the page's console errors.
export async function openEditor(browser, bridge, { width = 800, height = 205, savedHeight = 0 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(patience);
  const page = context.pages()[0] || await context.newPage();
  const posted = [];
  const errors = [];
  const requested = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });

  await page.exposeFunction("__vantideBridgePost", (text) => {
    posted.push(JSON.parse(text));
    bridge.send({ op: "message", text });
  });

  await page.route(resourceRoot + "**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    const answer = await bridge.request({ op: "resource", path });
    requested.push(path);
    if (!answer.found)
      return route.abort("failed");
    const headers = {};
    if (answer.mime)
      headers["content-type"] = answer.mime;
    return route.fulfill({ status: 200, headers, body: Buffer.from(answer.body, "base64") });
  });

  // Scripts from the bridge run in order, once the page can take them.
  let chain = Promise.resolve();
  let loaded = false;
  let onLoaded;
  const loadedOnce = new Promise((resolve) => { onLoaded = resolve; });
  const bootstrapped = new Promise((resolve) => { page.__bootstrapped = resolve; });
  const listener = (message) => {
    if (message.op === "bootstrap")
      chain = chain.then(() => page.addInitScript({ content: message.script })).then(() => page.__bootstrapped());
    else if (message.op === "load")
      chain = chain.then(async () => {
        await bootstrapped;
        // Scripts sent from now on run once the page has loaded.
        loaded = true;
        await page.goto(message.url);
        bridge.send({ op: "loaded", url: message.url });
        onLoaded();
      });
    else if (message.op === "eval" && loaded)
      chain = chain.then(() => page.evaluate(message.script).catch(() => {}));
  };
  bridge.listeners.push(listener);
  bridge.send({ op: "open", height: savedHeight });
  await settled(loadedOnce, "the page's load");
  return {
    page,
    posted,
    errors,
    requested, // the resource paths answered, in order
    async close() {
      bridge.listeners.splice(bridge.listeners.indexOf(listener), 1);
      bridge.send({ op: "close" });
      await chain.catch(() => {});
      await context.close();
    },
  };
}

// Polls `check` until it is true. Fails once `watch` (a function whose
// reading, compared with the one before, moves while the condition is on its
// way; read every half second) has read the same for `stall` ms, or after
// `timeout` ms in all.
export async function eventually(check, timeout = patience, watch = descendantsWork) {
  // The first reading comes after half a second: most conditions are met
  // before, and a reading takes a while.
  const start = Date.now();
  let reading;
  let changed = start, read = start;
  for (;;) {
    const result = await check();
    if (result)
      return result;
    const now = Date.now();
    if (now - start > timeout)
      throw new Error("condition not met in " + timeout + " ms: " + check.toString());
    if (now - read >= 500) {
      read = now;
      const next = await watch();
      if (next !== reading) {
        reading = next;
        changed = now;
      } else if (now - changed > stall)
        throw new Error("condition not met, and nothing it watches changed in " + stall + " ms: " + check.toString());
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Waits for `promise` to settle, as `eventually` waits for a condition: it
// fails, saying it waited for `what`, once `watch` has read the same for
// `stall` ms.
export async function settled(promise, what, watch = descendantsWork) {
  let outcome;
  promise.then((value) => { outcome = { value }; }, (error) => { outcome = { error }; });
  try {
    await eventually(() => outcome !== undefined, patience, watch);
  } catch (error) {
    throw new Error("waited in vain for " + what + ": " + error.message);
  }
  if ("error" in outcome)
    throw outcome.error;
  return outcome.value;
}
