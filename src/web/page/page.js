"use strict";
// The page: the state as it comes over the WebSocket, the relay switches
// and the editor through the JSON API. Every text from the program is set
// as text, never as markup.

const TEXTS = {
  de: {
    logout: "Abmelden", loginTitle: "Anmelden", password: "Passwort", login: "Anmelden",
    wrongPassword: "Falsches Passwort.", lockedOut: "Zu viele falsche Passwörter von dieser Adresse. Bitte später noch einmal.",
    relays: "Relais", status: "Zustand", adapter: "Adapter", link: "Verbindung", remote: "Fernsteuerung",
    journal: "Journal", holidays: "Feiertage", close: "Schließen", general: "Allgemein", caption: "Beschriftung",
    mode: "Modus", save: "Speichern", saveProgram: "Programm speichern", programs: "Zeitprogramme", day: "Tag",
    date: "Datum", start: "Beginn", end: "Ende", sunTimes: "Sonnenzeiten", sunStart: "Beginn folgt",
    sunEnd: "Ende folgt", notBefore: "nicht vor", notAfter: "nicht nach", twilight: "Dämmerung",
    secondsTimer: "Sekunden-Timer", startAfter: "Ein nach (s)", endAfter: "Aus nach (s)", repeat: "Wiederholen",
    randomWindows: "Zufallsfenster", maxMinutes: "höchstens Minuten", add: "Hinzufügen", remove: "Entfernen",
    on: "ein", off: "aus", switchOn: "einschalten", switchOff: "ausschalten", edit: "Bearbeiten",
    heldBy: "gehalten von", open: "offen", closed: "geschlossen", connected: "verbunden",
    notConnected: "nicht verbunden", unknown: "unbekannt", linkOpen: "offen", linkStopped: "gestoppt",
    linkWaiting: "wartet auf das Gerät", remoteOff: "aus", remoteListening: "lauscht auf Port",
    remoteDropping: "wird getrennt", clients: "Clients", reconnecting: "Verbindung verloren – verbinde neu …",
    saved: "Gespeichert.", editorOf: "Relais", sunNeedsPlace: "Sonnenzeiten brauchen einen Standort (Einstellungen).",
    badTime: "Uhrzeit als HH:MM:SS im 24-Stunden-Format, 00:00:00 bis 23:59:59, z. B. 07:15:00.",
    today: "heute", noSwitchToday: "heute kein Schalten (kein solches Ereignis, keine Grenze)",
    typedHolds: "kein Standort – die eingegebene Zeit gilt",
    settings: "Einstellungen", location: "Standort", latitude: "Breite (° Nord)", longitude: "Länge (° Ost)",
    saveLocation: "Standort speichern", clearLocation: "Standort löschen",
    locationNote: "Für die Sonnenzeiten. Süden und Westen negativ. Wird in quibrano.conf gespeichert.",
    noLocation: "Kein Standort gesetzt.", locationIs: "Standort:",
    badLatitude: "Breite als Zahl von -90 bis 90, z. B. 52.52.", badLongitude: "Länge als Zahl von -180 bis 180, z. B. 13.405.",
    official: "amtlich", civil: "bürgerlich", nautical: "nautisch", astronomical: "astronomisch",
    relaysOf: "Relais", noHolidays: "Keine Feiertage.", languageName: "English",
    modes: ["Toggle", "Timer", "IF K1", "IF K2", "IF K1 AND K2", "IF K1 OR K2", "IF K1 NOR K2", "IF K1 XOR K2",
            "Sek.-Timer", "Zufall", "Uhr-Steuerung"],
    days: ["Datum", "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "Mo-Fr", "Sa-So", "Mo-So"],
    locale: "de-DE",
  },
  en: {
    logout: "Log out", loginTitle: "Log in", password: "Password", login: "Log in",
    wrongPassword: "Wrong password.", lockedOut: "Too many wrong passwords from this address. Please try again later.",
    relays: "Relays", status: "Status", adapter: "Adapter", link: "Link", remote: "Remote control",
    journal: "Journal", holidays: "Holidays", close: "Close", general: "General", caption: "Caption",
    mode: "Mode", save: "Save", saveProgram: "Save program", programs: "Timer programs", day: "Day",
    date: "Date", start: "Start", end: "End", sunTimes: "Sun times", sunStart: "Start follows",
    sunEnd: "End follows", notBefore: "not before", notAfter: "not after", twilight: "Twilight",
    secondsTimer: "Seconds timer", startAfter: "On after (s)", endAfter: "Off after (s)", repeat: "Repeat",
    randomWindows: "Random windows", maxMinutes: "at most minutes", add: "Add", remove: "Remove",
    on: "on", off: "off", switchOn: "switch on", switchOff: "switch off", edit: "Edit",
    heldBy: "held by", open: "open", closed: "closed", connected: "connected",
    notConnected: "not connected", unknown: "unknown", linkOpen: "open", linkStopped: "stopped",
    linkWaiting: "waiting for the device", remoteOff: "off", remoteListening: "listening on port",
    remoteDropping: "dropping", clients: "clients", reconnecting: "Connection lost – reconnecting …",
    saved: "Saved.", editorOf: "Relay", sunNeedsPlace: "Sun times need a location (Settings).",
    badTime: "Time as HH:MM:SS on the 24-hour clock, 00:00:00 to 23:59:59, e.g. 07:15:00.",
    today: "today", noSwitchToday: "no switch today (no such event, no clamp)",
    typedHolds: "no location – the typed time holds",
    settings: "Settings", location: "Location", latitude: "Latitude (° north)", longitude: "Longitude (° east)",
    saveLocation: "Save location", clearLocation: "Clear location",
    locationNote: "For the sun times. South and west negative. Kept in quibrano.conf.",
    noLocation: "No location set.", locationIs: "Location:",
    badLatitude: "Latitude as a number from -90 to 90, e.g. 52.52.", badLongitude: "Longitude as a number from -180 to 180, e.g. 13.405.",
    official: "official", civil: "civil", nautical: "nautical", astronomical: "astronomical",
    relaysOf: "relays", noHolidays: "No holidays.", languageName: "Deutsch",
    modes: ["Toggle", "Timer", "IF K1", "IF K2", "IF K1 AND K2", "IF K1 OR K2", "IF K1 NOR K2", "IF K1 XOR K2",
            "Seconds timer", "Random", "Clock pulse"],
    days: ["Date", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Mon-Fri", "Sat-Sun", "Mon-Sun"],
    locale: "en-GB",
  },
};
const MODES = ["Toggle", "Timer", "IfK1", "IfK2", "IfK1AndK2", "IfK1OrK2", "IfK1NorK2", "IfK1XorK2", "SecTimer",
               "Random", "ClockPulse"];
const DAYS = ["Date", "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "Mo-Fr", "Sa-So", "Mo-So"];
const JOURNAL_LINES = 50;

const $ = (id) => document.getElementById(id);
let language = localStorage.getItem("quibrano.language") || (document.documentElement.lang === "en" ? "en" : "de");
const t = (key) => TEXTS[language][key] ?? TEXTS.en[key] ?? key;

let state = null;
let config = null;
let socket = null;
let retryMs = 1000;
let clockBase = null;  // {serverMs, offsetMin, receivedAt}
let editing = null;    // {relay, program, window}

function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

async function api(method, path, body) {
  const options = { method, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { status: 0, data: { error: String(e) } };
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (response.status === 401 && path !== "/api/login") showLogin();
  return { status: response.status, data };
}

function say(element, text, isError) {
  element.textContent = text || "";
  element.classList.toggle("error", !!isError);
}

// ---- language -------------------------------------------------------------
function applyLanguage() {
  document.documentElement.lang = language;
  for (const e of document.querySelectorAll("[data-t]")) e.textContent = t(e.dataset.t);
  $("language").textContent = t("languageName");
  $("connection").textContent = t("reconnecting");
  for (const option of $("edTwilight").options) option.textContent = t(option.value);
  fillSelect($("edMode"), MODES, t("modes"));
  fillSelect($("edDay"), DAYS, t("days"));
  if (state) renderState();
  if (config) { renderHolidays(); renderLocation(); if (editing) renderEditor(); }
  // A message already shown comes again in the new language.
  for (const input of document.querySelectorAll(".clock-field"))
    if (checkOf(input).textContent) checkField(input, input.id.startsWith("edSun"));
  if ($("locLatitudeCheck").textContent) checkDegrees($("locLatitude"), 90, "badLatitude");
  if ($("locLongitudeCheck").textContent) checkDegrees($("locLongitude"), 180, "badLongitude");
  tickClock();
}

function fillSelect(select, values, labels) {
  const chosen = select.value;
  select.replaceChildren(...values.map((v, i) => {
    const o = make("option", null, labels[i]);
    o.value = v;
    return o;
  }));
  if (chosen) select.value = chosen;
}

// ---- login ----------------------------------------------------------------
function showLogin() {
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  $("app").hidden = true;
  $("logout").hidden = true;
  $("connection").hidden = true;
  $("login").hidden = false;
  $("password").focus();
}

async function logIn(event) {
  event.preventDefault();
  const r = await api("POST", "/api/login", { password: $("password").value });
  if (r.status === 204) {
    $("password").value = "";
    say($("loginError"), "");
    start();
  } else if (r.status === 429) {
    say($("loginError"), t("lockedOut"), true);
  } else if (r.status === 401) {
    say($("loginError"), t("wrongPassword"), true);
  } else {
    say($("loginError"), r.data?.error || String(r.status), true);
  }
}

async function logOut() {
  await api("POST", "/api/logout");
  showLogin();
}

// ---- state ----------------------------------------------------------------
async function start() {
  const r = await api("GET", "/api/state");
  if (r.status !== 200) return;
  takeState(r.data);
  // The editor's buttons need the configuration: the page shows once it is in.
  await Promise.all([loadConfig(), loadJournal()]);
  $("login").hidden = true;
  $("app").hidden = false;
  $("logout").hidden = false;
  connect();
}

function takeState(s) {
  state = s;
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d)$/.exec(s.time || "");
  if (m) {
    const offsetMin = (m[7] === "-" ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9]));
    const wallAsUtc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    clockBase = { wallMs: wallAsUtc, receivedAt: performance.now(), offsetMin };
  }
  renderState();
  if (editing && config) renderToday();
  tickClock();
}

function tickClock() {
  if (!clockBase) return;
  const wall = new Date(clockBase.wallMs + (performance.now() - clockBase.receivedAt));
  const two = (n) => String(n).padStart(2, "0");
  const date = wall.toLocaleDateString(t("locale"), { timeZone: "UTC", weekday: "short", day: "2-digit", month: "2-digit", year: "numeric" });
  $("clock").textContent = `${date} ${two(wall.getUTCHours())}:${two(wall.getUTCMinutes())}:${two(wall.getUTCSeconds())}`;
}

function relayRow(relay) {
  const li = make("li", "relay");
  li.dataset.relay = relay.number;
  const name = make("div", "name");
  name.append(make("span", "number", String(relay.number)), make("span", "caption"));
  const info = make("div", "info");
  info.append(make("span", "state"), make("span", "mode"));
  const controls = make("div", "controls");
  const edit = make("button", "quiet edit");
  edit.type = "button";
  edit.addEventListener("click", () => openEditor(relay.number - 1));
  const sw = make("button", "switch");
  sw.type = "button";
  sw.setAttribute("role", "switch");
  sw.addEventListener("click", () => switchRelay(Number(li.dataset.relay), sw.getAttribute("aria-checked") !== "true"));
  controls.append(edit, sw);
  li.append(name, info, controls, make("div", "held"));
  return li;
}

function renderState() {
  const list = $("relays");
  if (list.children.length !== state.relays.length)
    list.replaceChildren(...state.relays.map(relayRow));
  state.relays.forEach((relay, i) => {
    const li = list.children[i];
    li.querySelector(".caption").textContent = relay.caption;
    const badge = li.querySelector(".state");
    badge.textContent = relay.on ? t("on") : t("off");
    badge.className = "state " + (relay.on ? "on" : "off");
    li.querySelector(".mode").textContent = t("modes")[MODES.indexOf(relay.mode)] ?? relay.mode;
    li.querySelector(".held").textContent = relay.held_by ? `${t("heldBy")} ${relay.held_by}` : "";
    const sw = li.querySelector(".switch");
    sw.setAttribute("aria-checked", relay.on ? "true" : "false");
    sw.setAttribute("aria-label", `${relay.caption}: ${relay.on ? t("switchOff") : t("switchOn")}`);
    li.querySelector(".edit").textContent = t("edit");
  });
  $("k1Caption").textContent = state.inputs.k1_caption || "K1";
  $("k2Caption").textContent = state.inputs.k2_caption || "K2";
  showWord($("k1"), state.inputs.k1 === "closed" ? t("closed") : t("open"), state.inputs.k1 === "closed" ? true : null);
  showWord($("k2"), state.inputs.k2 === "closed" ? t("closed") : t("open"), state.inputs.k2 === "closed" ? true : null);
  const adapter = { connected: t("connected"), "not connected": t("notConnected") }[state.adapter] ?? t("unknown");
  showWord($("adapter"), adapter, state.adapter === "connected" ? true : state.adapter === "not connected" ? false : null);
  const link = { open: t("linkOpen"), stopped: t("linkStopped") }[state.link] ?? t("linkWaiting");
  $("link").textContent = `${state.port || "–"} · ${link}${state.link_problem ? " (" + state.link_problem + ")" : ""}`;
  const r = state.remote;
  $("remote").textContent = r.state === "listening" ? `${t("remoteListening")} ${r.port} · ${r.clients} ${t("clients")}`
    : r.state === "dropping" ? `${t("remoteDropping")} · ${r.clients} ${t("clients")}` : t("remoteOff");
}

function showWord(element, text, good) {
  element.textContent = text;
  element.classList.toggle("good", good === true);
  element.classList.toggle("bad", good === false);
}

async function switchRelay(number, on) {
  const r = await api("POST", `/api/relays/${number}`, { state: on ? "on" : "off" });
  if (r.status === 200) {
    say($("relayError"), "");
    Object.assign(state.relays[number - 1], r.data);
    renderState();
  } else if (r.status !== 401) {
    say($("relayError"), r.data?.error || String(r.status), true);
  }
}

// ---- journal --------------------------------------------------------------
async function loadJournal() {
  const r = await api("GET", `/api/journal?lines=${JOURNAL_LINES}`);
  if (r.status !== 200) return;
  $("journal").replaceChildren(...r.data.lines.map((line) => make("li", null, line)).reverse());
}

function addJournalLine(line) {
  const list = $("journal");
  list.prepend(make("li", null, line));
  while (list.children.length > JOURNAL_LINES) list.lastChild.remove();
}

// ---- live -----------------------------------------------------------------
function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.host + "/api/live");
  socket = ws;
  ws.onopen = () => {
    retryMs = 1000;
    $("connection").hidden = true;
  };
  ws.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (message.type === "state") takeState(message.state);
    else if (message.type === "journal") addJournalLine(message.line);
    else if (message.type === "config") loadConfig();
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    reconnectLater();
  };
}

// A lost connection shows, and is tried again, less often the longer it
// stays away; the state and the journal are read anew when it is back.
function reconnectLater() {
  $("connection").hidden = false;
  const wait = retryMs;
  retryMs = Math.min(retryMs * 2, 10000);
  setTimeout(async () => {
    const r = await api("GET", "/api/state");
    if (r.status === 200) {
      takeState(r.data);
      await loadJournal();
      connect();
    } else if (r.status !== 401) {
      reconnectLater();
    }
  }, wait);
}

// ---- editor ---------------------------------------------------------------
async function loadConfig() {
  const r = await api("GET", "/api/config");
  if (r.status !== 200) return;
  config = r.data;
  renderHolidays();
  renderLocation();
  if (editing) renderEditor();
}

function tabs(container, count, chosen, pick) {
  container.replaceChildren(...Array.from({ length: count }, (_, i) => {
    const b = make("button", null, String(i + 1));
    b.type = "button";
    b.setAttribute("aria-pressed", i === chosen ? "true" : "false");
    b.addEventListener("click", () => pick(i));
    return b;
  }));
}

function openEditor(relay) {
  const c = config.relays[relay];
  editing = { relay, program: Math.max(0, c.selected_program - 1), window: Math.max(0, c.selected_window - 1) };
  say($("editorMessage"), "");
  renderEditor(true);
  $("editor").hidden = false;
  $("editor").scrollIntoView({ behavior: "smooth", block: "start" });
}

function renderEditor(all) {
  const c = config.relays[editing.relay];
  $("editorTitle").textContent = `${t("editorOf")} ${c.number}: ${c.caption}`;
  if (all || document.activeElement !== $("edCaption")) $("edCaption").value = c.caption;
  $("edMode").value = c.mode;
  tabs($("edProgramTabs"), c.programs.length, editing.program, (p) => { editing.program = p; renderEditor(true); });
  const p = c.programs[editing.program];
  if (all) {
    $("edDay").value = p.day;
    $("edDate").value = p.date;
    $("edStart").value = p.start;
    $("edEnd").value = p.end;
    const sun = p.sun;
    $("edSunStart").value = sun.start.follow ?? "";
    $("edSunStartAfter").value = sun.start.not_before ?? "";
    $("edSunStartBefore").value = sun.start.not_after ?? "";
    $("edSunEnd").value = sun.end.follow ?? "";
    $("edSunEndAfter").value = sun.end.not_before ?? "";
    $("edSunEndBefore").value = sun.end.not_after ?? "";
    $("edTwilight").value = sun.twilight;
    $("edStartAfter").value = c.seconds_timer.start_after;
    $("edEndAfter").value = c.seconds_timer.end_after;
    $("edRepeat").checked = c.seconds_timer.repeat;
    const w = c.random_windows[editing.window];
    $("edWinStart").value = w.start;
    $("edWinEnd").value = w.end;
    $("edWinMax").value = w.max_minutes;
    for (const input of $("editor").querySelectorAll(".field input")) say(checkOf(input), "");
  }
  renderToday();
  $("edSunNote").textContent = config.sun_times_available ? "" : t("sunNeedsPlace");
  tabs($("edWindowTabs"), c.random_windows.length, editing.window, (w) => { editing.window = w; renderEditor(true); });
}

// ---- times ----------------------------------------------------------------
// Times are always 24-hour HH:MM:SS, whatever the browser's locale. Digits
// alone ("0715", "071500") are taken too, for keypads without a colon.
function timeText(value) {
  let text = value.trim();
  const digits = /^(\d\d)(\d\d)(\d\d)?$/.exec(text);
  if (digits) text = `${digits[1]}:${digits[2]}:${digits[3] ?? "00"}`;
  const m = /^(\d\d):(\d\d):(\d\d)$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3]) > 59) return null;
  return text;
}

const checkOf = (input) => $(input.id + "Check");

// The field's time, or null with the reason beside it; an empty optional
// field is "" (no clamp).
function checkField(input, optional) {
  if (optional && input.value.trim() === "") {
    say(checkOf(input), "");
    return "";
  }
  const text = timeText(input.value);
  say(checkOf(input), text === null ? t("badTime") : "", text === null);
  if (text !== null && input.value !== text) input.value = text;
  return text;
}

// Every field checked, each with its message; null when one is wrong, and
// the first wrong one gets the focus.
function checkFields(fields) {
  const values = fields.map(([input, optional]) => checkField(input, optional));
  const wrong = values.indexOf(null);
  if (wrong >= 0) {
    fields[wrong][0].focus();
    return null;
  }
  return values;
}

// A program's time that follows the sun shows today's time read-only, with
// its rule beside it, as the window's picker does; its typed time stays for
// the days the sun gives none.
function renderToday() {
  const today = state?.relays[editing.relay]?.programs_today?.[editing.program];
  const p = config.relays[editing.relay].programs[editing.program];
  for (const [which, input] of [["start", $("edStart")], ["end", $("edEnd")]]) {
    const time = today?.[which];
    const badge = $(input.id + "Today");
    const sun = time?.source === "sun";
    // Back to the typed time once the sun no longer gives it.
    if (!sun && input.readOnly) input.value = p[which];
    input.readOnly = sun;
    badge.hidden = !time?.rule;
    input.title = "";
    if (!time?.rule) continue;
    if (sun) {
      say(checkOf(input), "");
      input.value = time.time ?? "";
      badge.textContent = time.time ? `${t("today")} ${time.time} · ${time.rule}` : `${time.rule}: ${t("noSwitchToday")}`;
    } else {
      badge.textContent = `${time.rule}: ${t("typedHolds")}`;
    }
    input.title = badge.textContent;
  }
}

async function edit(path, body) {
  const r = await api("PUT", path, body);
  if (r.status === 200) {
    config = r.data;
    say($("editorMessage"), t("saved"));
    renderEditor(true);
    renderHolidays();
  } else if (r.status !== 401) {
    say($("editorMessage"), r.data?.error || String(r.status), true);
  }
  return r.status === 200;
}

function relayPath() { return `/api/config/relays/${editing.relay + 1}`; }

function wireEditor() {
  $("editorClose").addEventListener("click", () => { editing = null; $("editor").hidden = true; });
  $("edMode").addEventListener("change", () => edit(relayPath() + "/mode", { mode: $("edMode").value }));
  $("edCaptionSave").addEventListener("click", () => edit(relayPath() + "/caption", { caption: $("edCaption").value }));
  for (const input of document.querySelectorAll(".clock-field")) {
    const optional = input.id.startsWith("edSun");
    input.addEventListener("blur", () => { if (!input.readOnly) checkField(input, optional); });
    input.addEventListener("input", () => { if (checkOf(input).textContent && timeText(input.value) !== null) say(checkOf(input), ""); });
  }
  $("edProgramSave").addEventListener("click", () => {
    // A time the sun gives is not typed: it is left as it is stored.
    const typed = [$("edStart"), $("edEnd")].filter((input) => !input.readOnly);
    const values = checkFields(typed.map((input) => [input, false]));
    if (!values) return;
    const body = { day: $("edDay").value };
    typed.forEach((input, i) => { body[input.id === "edStart" ? "start" : "end"] = values[i]; });
    if ($("edDate").value) body.date = $("edDate").value;
    edit(`${relayPath()}/programs/${editing.program + 1}`, body);
  });
  $("edSunSave").addEventListener("click", () => {
    const clamps = checkFields([$("edSunStartAfter"), $("edSunStartBefore"), $("edSunEndAfter"), $("edSunEndBefore")]
      .map((input) => [input, true]));
    if (!clamps) return;
    const orNull = (value) => value || null;
    edit(`${relayPath()}/programs/${editing.program + 1}/sun`, {
      start: { follow: $("edSunStart").value.trim() || null, not_before: orNull(clamps[0]), not_after: orNull(clamps[1]) },
      end: { follow: $("edSunEnd").value.trim() || null, not_before: orNull(clamps[2]), not_after: orNull(clamps[3]) },
      twilight: $("edTwilight").value,
    });
  });
  $("edTimerSave").addEventListener("click", () => edit(relayPath() + "/seconds-timer", {
    repeat: $("edRepeat").checked, start_after: Number($("edStartAfter").value), end_after: Number($("edEndAfter").value),
  }));
  $("edWindowSave").addEventListener("click", () => {
    const times = checkFields([[$("edWinStart"), false], [$("edWinEnd"), false]]);
    if (!times) return;
    edit(`${relayPath()}/random-windows/${editing.window + 1}`, {
      start: times[0], end: times[1], max_minutes: Number($("edWinMax").value),
    });
  });
}

// ---- holidays -------------------------------------------------------------
function renderHolidays() {
  const list = $("holidays");
  if (!config.holidays.length) {
    list.replaceChildren(make("li", "note", t("noHolidays")));
    return;
  }
  list.replaceChildren(...config.holidays.map((h, i) => {
    const li = make("li");
    const span = h.first === h.last ? h.first : `${h.first} – ${h.last}`;
    li.append(make("span", null, `${span}: ${t("relaysOf")} ${h.relays.join(" ")}`));
    const remove = make("button", "quiet", t("remove"));
    remove.type = "button";
    remove.addEventListener("click", () => saveHolidays(config.holidays.filter((_, k) => k !== i)));
    li.append(remove);
    return li;
  }));
}

async function saveHolidays(holidays) {
  const r = await api("PUT", "/api/config/holidays", holidays);
  if (r.status === 200) {
    config = r.data;
    renderHolidays();
    say($("holidayMessage"), t("saved"));
  } else if (r.status !== 401) {
    say($("holidayMessage"), r.data?.error || String(r.status), true);
  }
}

function addHoliday() {
  const relays = $("holRelays").value.split(/[\s,]+/).filter(Boolean).map(Number);
  const first = $("holFirst").value;
  saveHolidays([...config.holidays, { first, last: $("holLast").value || first, relays }]);
}

// ---- location -------------------------------------------------------------
function renderLocation() {
  const place = config.location;
  $("locNow").textContent = place ? `${t("locationIs")} ${place.latitude}, ${place.longitude}` : t("noLocation");
  $("locClear").disabled = !place;
  if (place && document.activeElement !== $("locLatitude") && document.activeElement !== $("locLongitude")) {
    $("locLatitude").value = String(place.latitude);
    $("locLongitude").value = String(place.longitude);
  }
}

// Degrees with a point or a comma, within the limit; null with the reason
// beside the field.
function checkDegrees(input, limit, message) {
  const text = input.value.trim().replace(",", ".");
  const value = /^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(text) ? Number(text) : NaN;
  const ok = Number.isFinite(value) && Math.abs(value) <= limit;
  say(checkOf(input), ok ? "" : t(message), !ok);
  return ok ? value : null;
}

async function saveLocation(place) {
  const r = await api("PUT", "/api/config/location", place);
  if (r.status === 200) {
    config = r.data;
    if (place.latitude === null) { $("locLatitude").value = ""; $("locLongitude").value = ""; }
    renderLocation();
    if (editing) renderEditor();
    say($("locMessage"), t("saved"));
  } else if (r.status !== 401) {
    say($("locMessage"), r.data?.error || String(r.status), true);
  }
}

function wireLocation() {
  $("locSave").addEventListener("click", () => {
    const latitude = checkDegrees($("locLatitude"), 90, "badLatitude");
    const longitude = checkDegrees($("locLongitude"), 180, "badLongitude");
    if (latitude === null) return $("locLatitude").focus();
    if (longitude === null) return $("locLongitude").focus();
    saveLocation({ latitude, longitude });
  });
  $("locClear").addEventListener("click", () => {
    for (const input of [$("locLatitude"), $("locLongitude")]) say(checkOf(input), "");
    saveLocation({ latitude: null, longitude: null });
  });
}

// ---- start ----------------------------------------------------------------
document.addEventListener("DOMContentLoaded", () => {
  $("loginForm").addEventListener("submit", logIn);
  $("logout").addEventListener("click", logOut);
  $("language").addEventListener("click", () => {
    language = language === "de" ? "en" : "de";
    localStorage.setItem("quibrano.language", language);
    applyLanguage();
  });
  $("holAdd").addEventListener("click", addHoliday);
  wireEditor();
  wireLocation();
  applyLanguage();
  setInterval(tickClock, 1000);
  api("GET", "/api/state").then((r) => {
    if (r.status === 200) start();
    else showLogin();
  });
});
