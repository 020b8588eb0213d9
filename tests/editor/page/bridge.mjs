// Joins a headless Chromium page to the page bridge (the editor's real C++
// side): the bridge's bootstrap runs first in the page, what the page posts
// to window.__JUCE__ goes to the bridge, the bridge's scripts run in the
// page, and every request under the resource-provider address is answered by
// the bridge's resource provider. Nothing of the page protocol is written
// here: this file only carries texts and bytes.
import { spawn } from "node:child_process";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const bridgeProgram = process.env.VANTIDE_PAGE_BRIDGE;
export const artefacts = process.env.VANTIDE_ARTEFACTS || tmpdir();

const resourceRoot = "https://juce.backend/";

// How long a test waits for something that should happen (a page served, a
// click taken, a condition met) before it calls it missing. A bound only for
// what never comes: a machine busy with other work (a build beside the
// tests) takes many times the usual time.
export const patience = 120000;

export class Bridge {
  constructor() {
    if (!bridgeProgram)
      throw new Error("VANTIDE_PAGE_BRIDGE names the page bridge program");
    this.process = spawn(bridgeProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.seq = 0;
    this.pending = new Map();
    this.listeners = [];
    this.ready = new Promise((resolve) => { this.onReady = resolve; });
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
    return new Promise((resolve) => {
      this.pending.set(seq, resolve);
      this.send({ ...message, seq });
    });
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
  await loadedOnce;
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

// Polls `check` until it is true (or fails after `timeout` ms).
export async function eventually(check, timeout = patience) {
  const end = Date.now() + timeout;
  for (;;) {
    const result = await check();
    if (result)
      return result;
    if (Date.now() > end)
      throw new Error("condition not met in " + timeout + " ms: " + check.toString());
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
