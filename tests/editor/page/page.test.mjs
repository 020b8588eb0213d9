// The editor's page in headless Chromium, served by the editor's resource
// provider and talking to the editor's protocol through the page bridge.
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Bridge, artefacts, eventually, launchBrowser, openEditor } from "./bridge.mjs";

let browser;
let bridge;
let editor;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
beforeEach(async () => {
  bridge = new Bridge();
  await bridge.ready;
});
afterEach(async () => {
  if (editor)
    await editor.close();
  editor = undefined;
  await bridge.close();
});

async function open(options) {
  editor = await openEditor(browser, bridge, options);
  await eventually(() => editor.page.evaluate(() => !document.getElementById("container").classList.contains("hidden")));
  // Watches the parameter events the page receives (as the page's own listener does).
  await editor.page.evaluate(() => {
    window.__received = [];
    window.__JUCE__.backend.addEventListener("juce::param", (payload) => window.__received.push(JSON.parse(payload)));
  });
  return editor.page;
}

const received = (page) => page.evaluate(() => window.__received);

const has = (page, selector, name) => page.evaluate(([s, n]) => document.querySelector(s).classList.contains(n), [selector, name]);
const selected = (page, group) =>
  page.evaluate((g) => Array.from(document.querySelectorAll(`#group_${g} .button.enabled`)).map((b) => b.dataset.value), group);
const invocations = (name) => editor.posted.filter((m) => m.eventId === "__juce__invoke" && m.payload.name === name).map((m) => m.payload.params);

describe("start-up", () => {
  it("asks for the state, then reveals the panel with the plug-in's values", async () => {
    const page = await open();
    assert.deepEqual(invocations("getPluginState"), [["Bypass", "Sphere", "Contour"]]);
    assert.deepEqual(invocations("checkForUpdate"), [[]]);
    assert.deepEqual(await selected(page, "sphere"), ["1"]);
    assert.deepEqual(await selected(page, "contour"), ["1"]);
    assert.equal(await has(page, "#button_bypass", "enabled"), false);
    assert.equal(await has(page, "body", "frozen"), false);
    // The page's first call lays the editor out: the web view gets its area.
    const state = await bridge.query();
    assert.deepEqual(state.webView, [800, 205]);
    assert.equal(await page.evaluate(() => document.querySelector(".field_productName").textContent), "Zovuzor EDODOZA");
    assert.deepEqual(editor.errors, []);
  });
});

describe("buttons", () => {
  it("group buttons send their choice halved and show it at once", async () => {
    const page = await open();
    for (const [group, index] of [["sphere", 1], ["contour", 2]]) {
      let previous = 1;
      for (const k of [0, 2, 1, 1]) {
        const before = (await received(page)).length;
        await page.click(`#group_${group} .button[data-value="${k}"]`);
        assert.deepEqual(await selected(page, group), [String(k)]);
        assert.deepEqual(invocations("setParamValue").at(-1), [index, k / 2]);
        await eventually(async () => (await bridge.query()).params[index] === k);
        // The plug-in's echo comes back before the next click (for a change).
        if (k !== previous)
          await eventually(async () => (await received(page)).slice(before).some((e) => e.id === index && e.value === k));
        assert.deepEqual(await selected(page, group), [String(k)]);
        previous = k;
      }
    }
  });

  it("the bypass button toggles between 0.5 and 0", async () => {
    const page = await open();
    await page.click("#button_bypass");
    assert.deepEqual(invocations("setParamValue").at(-1), [0, 0.5]);
    assert.equal(await has(page, "#button_bypass", "enabled"), true);
    assert.equal(await has(page, "body", "bypassed"), true);
    await eventually(async () => (await bridge.query()).params[0] === 1);
    await eventually(async () => (await received(page)).some((e) => e.id === 0 && e.value === 1));

    await page.click("#button_bypass");
    assert.deepEqual(invocations("setParamValue").at(-1), [0, 0]);
    assert.equal(await has(page, "body", "bypassed"), false);
    await eventually(async () => (await bridge.query()).params[0] === 0);
  });

  it("a stopped host leaves the local display showing the click", async () => {
    bridge.send({ op: "processing", on: false });
    const page = await open();
    await page.click('#group_sphere .button[data-value="2"]');
    assert.deepEqual(await selected(page, "sphere"), ["2"]);
  });
});

describe("events", () => {
  it("juce::param selects the nearest button, halves up", async () => {
    const page = await open();
    const cases = [[1.5, ["2"]], [0.49, ["0"]], [3, []], [2, ["2"]], [0.5, ["1"]], [-1, []]];
    for (const [value, expected] of cases) {
      bridge.send({ op: "patch", index: 1, value });
      await eventually(async () => JSON.stringify(await selected(page, "sphere")) === JSON.stringify(expected));
    }
  });

  it("a host change reaches the page", async () => {
    const page = await open();
    bridge.send({ op: "host", index: 2, value: 1 });
    await eventually(async () => JSON.stringify(await selected(page, "contour")) === '["2"]');
    bridge.send({ op: "host", index: 0, value: 1 });
    await eventually(() => has(page, "body", "bypassed"));
  });

  it("the OVER light is lit exactly when a peak is above 1.0", async () => {
    const page = await open();
    const lit = () => has(page, "#led_peak", "enabled");
    const cases = [
      [[1.0, 1.0], false],
      [[1.0001, 0], true],
      [[0.5, 0.25], false],
      [[null, 1.5], true],
      [[0.9, null], false],
    ];
    for (const [peaks, expected] of cases) {
      bridge.send({ op: "input", peaks });
      await eventually(async () => (await lit()) === expected);
      // It stays so over several more polls.
      const polls = () => editor.requested.filter((path) => path === "/level.json").length;
      const seen = polls();
      await eventually(() => polls() >= seen + 4);
      assert.equal(await lit(), expected, JSON.stringify(peaks));
    }
  });

  it("juce::bypass freezes the page while the host stops processing", async () => {
    bridge.send({ op: "bypassDetection", on: true });
    const page = await open();
    // A busy machine may hold the host's blocks back long enough for a
    // moment's freeze: the page is running once the blocks come.
    await eventually(async () => !(await has(page, "body", "frozen")));
    bridge.send({ op: "processing", on: false });
    await eventually(() => has(page, "body", "frozen"));
    bridge.send({ op: "processing", on: true });
    await eventually(async () => !(await has(page, "body", "frozen")));
  });
});

describe("update notice", () => {
  const reply = (version, timestamp) => JSON.stringify({ status: "success", data: { version, timestamp } });
  const cases = [
    ["newer version", reply("1.0.3", "1746021592"), true],
    ["same version, newer build", reply("1.0.2", "1999999999"), false],
    ["other version, same time", reply("1.0.3", "1746021591"), false],
    ["other version, older", reply("1.0.1", "1700000000"), false],
    ["not a success", JSON.stringify({ status: "error", data: { version: "9", timestamp: "1999999999" } }), false],
    ["not JSON", "<html>", false],
  ];
  for (const [name, text, shown] of cases)
    it(name, async () => {
      const page = await open();
      // Listens after the page's own listener, which has acted by the time
      // this one hears the event.
      await page.evaluate(() => {
        window.__versionChecks = 0;
        window.__JUCE__.backend.addEventListener("juce::versioncheck", () => { window.__versionChecks += 1; });
      });
      bridge.send({ op: "versionReply", text });
      // The editor hands the reply over on its next tick.
      await eventually(async () => !(await bridge.query()).versionReplyPending);
      await eventually(() => page.evaluate(() => window.__versionChecks === 1));
      assert.equal(await has(page, "body", "outdated"), shown);
      assert.equal(await page.isVisible("#notification_update"), shown);
      if (shown)
        assert.equal(await page.evaluate(() => document.querySelector(".field_latestProductVersion").textContent), "1.0.3");
    });

  it("its close mark hides it without opening the product page; the notice itself opens it", async () => {
    const page = await open();
    bridge.send({ op: "versionReply", text: reply("1.0.3", "1746021592") });
    await eventually(() => page.isVisible("#notification_update"));
    await page.click("#notification_update");
    await eventually(async () => (await bridge.query()).openedPages.length === 1);
    assert.deepEqual((await bridge.query()).openedPages, ["https://127.0.0.1/get/vtd"]);

    await page.click("#notification_update .close");
    await eventually(async () => !(await page.isVisible("#notification_update")));
    // A message posted after the click arrives after anything the click
    // posted, and the bridge answers a query after handling both.
    await page.evaluate(() => window.__vantideBridgePost(JSON.stringify({ eventId: "afterClose", payload: {} })));
    await eventually(() => editor.posted.some((m) => m.eventId === "afterClose"));
    assert.equal(invocations("openProductURL").length, 1);
    assert.equal((await bridge.query()).openedPages.length, 1);
  });
});

describe("menu and dialog", () => {
  it("Reset Window Size brings the editor back to its default size", async () => {
    const page = await open({ savedHeight: 300, width: 1168, height: 300 });
    assert.deepEqual((await bridge.query()).editorBounds, [0, 0, 1168, 300]);
    await page.click("#container", { button: "right", position: { x: 100, y: 50 } });
    assert.equal(await has(page, "#contextmenu", "visible"), true);
    await page.click("#context_ui_reset");
    assert.deepEqual(invocations("setSettingValue"), [["ui_h", 0]]);
    await eventually(async () => JSON.stringify((await bridge.query()).editorBounds) === "[0,0,800,205]");
    assert.equal(await has(page, "#contextmenu", "hidden"), true);
  });

  it("the menu opens flush with the window's edge", async () => {
    const page = await open();
    await page.click("#container", { button: "right", position: { x: 795, y: 200 } });
    const box = await page.locator("#contextmenu").boundingBox();
    assert.ok(Math.abs(box.x + box.width - 800) < 1, JSON.stringify(box));
    assert.ok(Math.abs(box.y + box.height - 205) < 1, JSON.stringify(box));
  });

  it("a control-click shows the menu and leaves it shown; a plain click hides it", async () => {
    const page = await open();
    // The context-menu request a control-click makes where it means a right click.
    await page.dispatchEvent("#container", "contextmenu", { clientX: 100, clientY: 50 });
    assert.equal(await has(page, "#contextmenu", "visible"), true);
    await page.click("#container", { modifiers: ["Control"], position: { x: 300, y: 60 } });
    assert.equal(await has(page, "#contextmenu", "visible"), true);
    await page.click("#container", { position: { x: 300, y: 60 } });
    assert.equal(await has(page, "#contextmenu", "hidden"), true);
  });

  it("the page keeps Backspace and its own context menu to itself", async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__seen = [];
      window.addEventListener("keydown", (e) => window.__seen.push(e.key));
      window.addEventListener("contextmenu", (e) => window.__seen.push("menu:" + e.defaultPrevented));
    });
    await page.keyboard.press("Backspace");
    await page.keyboard.press("a");
    await page.click("body", { button: "right", position: { x: 5, y: 200 } });
    assert.deepEqual(await page.evaluate(() => window.__seen), ["a", "menu:true"]);
  });

  it("the About dialog shows the product and closes on its backdrop", async () => {
    const page = await open();
    await page.click("#container", { button: "right", position: { x: 100, y: 50 } });
    await page.click("#context_about");
    assert.equal(await has(page, "#dialog", "visible"), true);
    const text = await page.evaluate(() => document.getElementById("dialog_content").textContent.replace(/\s+/g, " "));
    assert.match(text, /Zovuzor EDODOZA/);
    assert.match(text, /v\.1\.0\.2 \(build 0\)/);
    assert.match(text, new RegExp(`${new Date().getFullYear()} Duvive by Quillonde`));
    await page.mouse.click(5, 5);
    assert.equal(await has(page, "#dialog", "hidden"), true);
  });
});

describe("scaling", () => {
  it("the panel scales to fit the window, its width and its height", async () => {
    const page = await open();
    const scale = () => page.evaluate(() => document.querySelector("#container .content").getBoundingClientRect().width / 3035);
    assert.ok(Math.abs((await scale()) - 800 / 3135) < 1e-3);
    // Wider than the panel's ratio, taller, and on it.
    for (const [width, height] of [[1300, 275], [1000, 550], [1600, 410]]) {
      await page.setViewportSize({ width, height });
      const expected = Math.min(width / 3135, height / 805);
      await eventually(async () => Math.abs((await scale()) - expected) < 1e-3);
    }
  });

  it("the title's boxes hold their letters at every scale", async () => {
    // The steel texture is painted only inside a title line's box: every
    // letter's ink must lie inside it.
    const page = await open();
    await page.evaluate(() => document.fonts.ready);
    for (const width of [600, 800, 1000, 1280, 1600, 1920]) {
      await page.setViewportSize({ width, height: Math.round(width / 3.8944099378881987) });
      await eventually(() => page.evaluate((w) => window.innerWidth === w, width));
      const lines = await page.evaluate(() => [...document.querySelectorAll(".title .corvane, .title .vozevuz")].map((line) => {
        const scale = line.getBoundingClientRect().width / line.offsetWidth;
        const style = getComputedStyle(line);
        const context = document.createElement("canvas").getContext("2d");
        context.font = `${style.fontSize} ${style.fontFamily}`;
        context.letterSpacing = style.letterSpacing;
        const ink = context.measureText(line.textContent.trim());
        // A mark of no size where the text starts, on its baseline.
        const mark = document.createElement("span");
        mark.style.cssText = "display: inline-block; width: 0; height: 0";
        line.insertBefore(mark, line.firstChild);
        const origin = mark.getBoundingClientRect();
        mark.remove();
        const box = line.getBoundingClientRect();
        return {
          line: line.className,
          left: box.left - (origin.left - ink.actualBoundingBoxLeft * scale),
          right: origin.left + ink.actualBoundingBoxRight * scale - box.right,
          top: box.top - (origin.bottom - ink.actualBoundingBoxAscent * scale),
          bottom: origin.bottom + ink.actualBoundingBoxDescent * scale - box.bottom,
        };
      }));
      assert.equal(lines.length, 2);
      for (const l of lines)
        assert.ok(Math.max(l.left, l.right, l.top, l.bottom) <= 0.5, `${width} px: ${JSON.stringify(l)}`);
    }
  });

  for (const [width, height] of [[800, 205], [1920, 493]])
    it(`screenshot at ${width} x ${height}`, async () => {
      const page = await open({ width, height, savedHeight: height });
      // The panel has faded in.
      await eventually(() => page.evaluate(() => getComputedStyle(document.getElementById("container")).opacity === "1"));
      mkdirSync(artefacts, { recursive: true });
      await page.screenshot({ path: join(artefacts, `page-${width}x${height}.png`) });
      const fits = await page.evaluate(() => {
        const r = document.querySelector("#container .content").getBoundingClientRect();
        return r.right <= window.innerWidth + 0.5 && r.bottom <= window.innerHeight + 0.5 && r.width > 0;
      });
      assert.ok(fits);
    });
});
