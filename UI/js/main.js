// The editor's page: shows the plug-in's three parameters, the input overload
// light, the About dialog and the update notice. Every value shown comes from
// the plug-in; a click only asks the plug-in for a new value (and shows it at
// once, since a stopped host sends nothing back).

import * as Juce from "./juce/index.js";

// Parameter names asked for at start-up, in this order; after start-up each
// name also maps to the index the plug-in reported for it.
const Param = ["Bypass", "Sphere", "Contour"];
// The "settings" object of the plug-in state.
let Settings = {};

// ---------------------------------------------------------------------------
// Native calls

function callNativeFunction(name, ...args) {
  if (!name)
    return Promise.resolve(null);
  return Juce.getNativeFunction(name)(...args);
}

function initialisationData(key) {
  const data = window.__JUCE__ && window.__JUCE__.initialisationData;
  if (!data || data[key] === undefined)
    return undefined;
  // The framework hands every value over as a list of one.
  const value = data[key];
  return Array.isArray(value) ? value[0] : value;
}

// ---------------------------------------------------------------------------
// Elements and classes

const body = () => document.body;
const byId = (id) => document.getElementById(id);

// The elements a key names: "window", "body", "#id" or ".class".
function elementsFor(key) {
  if (key === "window")
    return [window];
  if (key === "body")
    return [document.body];
  if (key.startsWith("#")) {
    const element = byId(key.substring(1));
    return element ? [element] : [];
  }
  if (key.startsWith("."))
    return Array.from(document.getElementsByClassName(key.substring(1)));
  return [];
}

function setField(name, text) {
  for (const element of document.getElementsByClassName("field_" + name))
    element.textContent = text;
}

// Replaces `hidden` by `visible` (or the reverse) on an element by id or on
// every element of a class; an element without the class being replaced
// keeps its classes. An optional position is applied afterwards, kept inside
// the window.
function setVisible(key, visible, position) {
  const from = visible ? "hidden" : "visible";
  const to = visible ? "visible" : "hidden";
  for (const element of elementsFor(key)) {
    if (element.classList.contains(from)) {
      element.classList.remove(from);
      element.classList.add(to);
    }
    if (position)
      placeInsideWindow(element, position.x, position.y);
  }
}

function placeInsideWindow(element, x, y) {
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  if (x + width >= window.innerWidth)
    x = window.innerWidth - width;
  if (y + height >= window.innerHeight)
    y = window.innerHeight - height;
  element.style.left = x + "px";
  element.style.top = y + "px";
}

// ---------------------------------------------------------------------------
// Displays

function bypassDisplay(value) {
  const on = value > 0;
  byId("button_bypass").classList.toggle("enabled", on);
  body().classList.toggle("bypassed", on);
}

function groupDisplay(group, value) {
  // Nearest integer, halves up.
  const choice = Math.floor(value + 0.5);
  const element = byId("group_" + group);
  if (!element)
    return;
  for (const button of element.getElementsByClassName("button"))
    button.classList.toggle("enabled", String(choice) === button.dataset.value);
}

function parameterDisplay(id, value) {
  if (id === null || id === undefined)
    return;
  if (id === Param.Bypass)
    bypassDisplay(value);
  else if (id === Param.Sphere)
    groupDisplay("sphere", value);
  else if (id === Param.Contour)
    groupDisplay("contour", value);
}

function applyPluginState(text) {
  const state = JSON.parse(text);
  body().classList.toggle("frozen", Number(state.isBypassed) !== 0);

  Settings = state.settings || {};
  if (state.settings)
    applySkin(Settings.ui_skin);

  for (const item of state.params || []) {
    Param[item.name] = item.id;
    if (item.id === null || item.id === undefined)
      continue;
    if (item.id === Param.Bypass)
      bypassDisplay(item.value);
    else if (item.id === Param.Sphere || item.id === Param.Contour)
      groupDisplay(String(item.name).toLowerCase(), item.value);
  }
  byId("container").classList.remove("hidden");
}

// The page defines a single look: the hook changes nothing.
function applySkin(skin) {}

// ---------------------------------------------------------------------------
// OVER light

function peakIsOver(peak) {
  return peak > 0 && 20 * Math.log10(peak) > 0;
}

async function pollLevel() {
  try {
    const response = await fetch(Juce.getBackendResourceAddress("level.json"));
    const level = JSON.parse(await response.text());
    const peak = level.peak;
    const over = peakIsOver(peak[0]) || peakIsOver(peak[1]);
    byId("led_peak").classList.toggle("enabled", over);
  } catch (e) {
    // The next tick tries again.
  }
}

// ---------------------------------------------------------------------------
// Update notice

function leadingInteger(value) {
  const match = /^\s*([+-]?\d+)/.exec(String(value));
  return match ? parseInt(match[1], 10) : NaN;
}

function versionCheck(reply) {
  if (!reply || reply.status !== "success")
    return;
  const data = reply.data;
  if (typeof data !== "object" || data === null) {
    console.error("version check: no data", reply);
    return;
  }
  if (data.version === undefined || data.timestamp === undefined)
    return;
  if (String(data.version) === String(initialisationData("productVersion")))
    return;
  const latest = leadingInteger(data.timestamp);
  const built = leadingInteger(initialisationData("productBuildTimestamp"));
  if (!(latest > built))
    return;
  setField("latestProductVersion", String(data.version));
  body().classList.add("outdated");
}

// ---------------------------------------------------------------------------
// Backend events: live from the moment this module runs.

function parsed(handler) {
  return (payload) => {
    try {
      handler(typeof payload === "string" ? JSON.parse(payload) : payload);
    } catch (e) {
      console.error(e);
    }
  };
}

window.__JUCE__.backend.addEventListener("juce::param", parsed((event) => {
  parameterDisplay(event.id, event.value);
}));
window.__JUCE__.backend.addEventListener("juce::draw", () => { pollLevel(); });
window.__JUCE__.backend.addEventListener("juce::bypass", parsed((stopped) => {
  body().classList.toggle("frozen", stopped === true || stopped === "true");
}));
window.__JUCE__.backend.addEventListener("juce::versioncheck", parsed(versionCheck));

// ---------------------------------------------------------------------------
// User events

function hideMenus() {
  setVisible(".contextmenu", false);
}

function closeParent(event) {
  const parent = event.currentTarget.parentElement;
  if (parent) {
    parent.classList.remove("visible");
    parent.classList.add("hidden");
  }
  event.stopPropagation();
  event.preventDefault();
}

const handlers = {
  "body": {
    contextmenu: (event) => { event.preventDefault(); },
    click: (event) => {
      if (!event.ctrlKey)
        hideMenus();
      if (event.shiftKey) {
        Settings.ui_skin = Settings.ui_skin ? 0 : 1;
        applySkin(Settings.ui_skin);
      }
    },
    keydown: (event) => {
      if (event.keyCode === 8) {
        event.stopPropagation();
        event.preventDefault();
      }
    },
  },
  "#container": {
    contextmenu: (event) => {
      event.preventDefault();
      setVisible("#contextmenu", true, { x: event.pageX + 2, y: event.pageY - 6 });
    },
  },
  "#context_ui_reset": {
    click: () => { callNativeFunction("setSettingValue", "ui_h", 0); },
  },
  "#context_about": {
    click: () => { setVisible("#dialog", true); },
  },
  "#dialog_bg": {
    mousedown: () => { setVisible("#dialog", false); },
  },
  "#notification_update": {
    click: () => { callNativeFunction("openProductURL"); },
  },
  ".close": {
    click: closeParent,
  },
};

function registerHandlers() {
  for (const [key, events] of Object.entries(handlers))
    for (const element of elementsFor(key))
      for (const [name, handler] of Object.entries(events))
        element.addEventListener(name, handler);
}

function sendChoice(paramName, value) {
  callNativeFunction("setParamValue", Param[paramName], value / 2)
    .then((result) => { try { JSON.parse(result); } catch (e) {} });
  parameterDisplay(Param[paramName], value);
}

// ---------------------------------------------------------------------------
// Start-up

window.addEventListener("load", () => {
  scaleInterface();

  for (const button of document.getElementsByClassName("button")) {
    button.addEventListener("mousedown", () => button.classList.add("pressed"));
    button.addEventListener("mouseup", () => button.classList.remove("pressed"));
  }

  for (const name of ["productName", "productVersion", "productBuildNumber", "vendorName"]) {
    const value = initialisationData(name);
    if (value !== undefined)
      setField(name, String(value));
  }
  setField("year", String(new Date().getFullYear()));

  for (const button of byId("group_sphere").getElementsByClassName("button"))
    button.addEventListener("click", () => sendChoice("Sphere", Number(button.dataset.value)));
  for (const button of byId("group_contour").getElementsByClassName("button"))
    button.addEventListener("click", () => sendChoice("Contour", Number(button.dataset.value)));
  byId("button_bypass").addEventListener("click", () => {
    const value = byId("button_bypass").classList.contains("enabled") ? 0 : 1;
    sendChoice("Bypass", value);
  });

  registerHandlers();

  callNativeFunction("getPluginState", ...Param.slice(0, 3)).then(applyPluginState);
  callNativeFunction("checkForUpdate");
});
