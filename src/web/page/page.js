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
    sunEnd: "Ende folgt", noEvent: "keinem (eingegebene Zeit)", sunrise: "Sonnenaufgang", sunset: "Sonnenuntergang",
    startOffset: "Versatz des Beginns", endOffset: "Versatz des Endes",
    offsetHint: "Minuten oder ±h:mm, z. B. -30 oder -0:30",
    badOffset: "Versatz als Minuten oder ±h:mm, höchstens {limit}, z. B. -30 oder -0:30.",
    startNotBefore: "Beginn nicht vor", startNotAfter: "Beginn nicht nach",
    endNotBefore: "Ende nicht vor", endNotAfter: "Ende nicht nach",
    notBefore: "nicht vor", notAfter: "nicht nach", storedTime: "eingegebene Zeit", twilight: "Dämmerung",
    twilightRule: { official: "amtliche Dämmerung", civil: "bürgerliche Dämmerung", nautical: "nautische Dämmerung",
                    astronomical: "astronomische Dämmerung" },
    secondsTimer: "Sekunden-Timer", startAfter: "Ein nach (s)", endAfter: "Aus nach (s)", repeat: "Wiederholen",
    randomWindows: "Zufallsfenster", maxMinutes: "höchstens Minuten", add: "Hinzufügen", remove: "Entfernen",
    on: "ein", off: "aus", switchOn: "einschalten", switchOff: "ausschalten", edit: "Bearbeiten",
    heldBy: "gehalten von", followsInput: "folgt dem Eingang, Schalten hier wirkt nicht",
    lasts: { program: "Schalten gilt nur bis zum nächsten Beginn oder Ende des Programms",
             secondsTimer: "Schalten gilt nur bis zum nächsten Schritt des Sekunden-Timers",
             random: "Schalten gilt nur bis zum nächsten Zufallsschalten des Fensters",
             clockPulse: "Schalten gilt nur bis zum nächsten Takt" },
    cause: { tButton: "T-Taste", program: "Zeitprogramm", input: "Eingangslogik", secondsTimer: "Sekunden-Timer",
             random: "Zufallsfenster", clockPulse: "Uhrensteuerung", remote: "Fernsteuerung", mqtt: "MQTT",
             reset: "RESET", load: "Laden", restored: "wiederhergestellt", holiday: "Feiertag", web: "Web",
             caughtUp: "nachgeholt" },
    open: "offen", closed: "geschlossen", connected: "verbunden",
    notConnected: "nicht verbunden", unknown: "unbekannt", linkOpen: "offen", linkStopped: "gestoppt",
    linkWaiting: "wartet auf das Gerät", remoteOff: "aus", remoteListening: "lauscht auf Port",
    problems: { missing: "fehlt", "no permission": "keine Berechtigung", busy: "von einem anderen Programm belegt",
                "not a serial device": "keine serielle Schnittstelle", "cannot be opened": "lässt sich nicht öffnen",
                "the port names no device": "der Port nennt kein Gerät" },
    remoteDropping: "wird getrennt", clients: "Clients", reconnecting: "Verbindung verloren – verbinde neu …",
    saved: "Gespeichert.", editorOf: "Relais", sunNeedsPlace: "Sonnenzeiten brauchen einen Standort (Einstellungen).",
    badTime: "Uhrzeit als HH:MM:SS im 24-Stunden-Format, 00:00:00 bis 23:59:59, z. B. 07:15:00.",
    badDate: "Bitte ein Datum wählen.", badWhole: "Eine ganze Zahl ab 0, z. B. 30.",
    today: "heute", noSwitchToday: "heute kein Schalten (kein solches Ereignis, keine Grenze)",
    typedHolds: "kein Standort – die eingegebene Zeit gilt",
    settings: "Einstellungen", location: "Standort", latitude: "Breite (° Nord)", longitude: "Länge (° Ost)",
    saveLocation: "Standort speichern", clearLocation: "Standort löschen",
    locationNote: "Für die Sonnenzeiten. Süden und Westen negativ. Wird in quibrano.conf gespeichert.",
    noLocation: "Kein Standort gesetzt.", locationIs: "Standort:",
    badLatitude: "Breite als Zahl von -90 bis 90, z. B. 52.52.", badLongitude: "Länge als Zahl von -180 bis 180, z. B. 13.405.",
    relaysOf: "Relais", noHolidays: "Keine Feiertage.", languageName: "English",
    holFirst: "Erster Tag", holLast: "Letzter Tag (leer: nur einer)", holRelays: "Relais (z. B. 1 2 3)",
    holBadFirst: "Bitte den ersten Tag wählen.", holBadLast: "Der letzte Tag liegt vor dem ersten.",
    holBadRelays: "Relais als Nummern von 1 bis 6, z. B. 1 2 3.", holDuplicate: "Diesen Feiertag gibt es schon.",
    holMerged: "Gespeichert, zusammen mit dem Feiertag derselben Tage.",
    modes: { Toggle: "Toggle", Timer: "Timer", IfK1: "IF K1", IfK2: "IF K2", IfK1AndK2: "IF K1 AND K2",
             IfK1OrK2: "IF K1 OR K2", IfK1NorK2: "IF K1 NOR K2", IfK1XorK2: "IF K1 XOR K2", SecTimer: "Sec. - Timer",
             Random: "Random", ClockPulse: "Uhr - Steuerung" },
    days: { Date: "Datum", So: "So", Mo: "Mo", Di: "Di", Mi: "Mi", Do: "Do", Fr: "Fr", Sa: "Sa", "Mo-Fr": "Mo-Fr",
            "Sa-So": "Sa-So", "Mo-So": "Mo-So" },
    twilights: { official: "amtlich", civil: "bürgerlich", nautical: "nautisch", astronomical: "astronomisch" },
    viewOnly: "nur ansehen",
    viewerNote: "Nur ansehen: mit diesem Zugang lässt sich nichts schalten und nichts ändern.",
    noPasswordNote: "Nur ansehen, bis ein Passwort gesetzt ist: ohne Passwort könnte jeder auf diesem Rechner die Relais schalten.",
    firstTitle: "Zuerst ein Passwort setzen",
    firstNote: "Es ist noch kein Passwort gesetzt; bis dahin zeigt die Seite nur den Zustand. Das Passwort gilt danach auch für die Fernsteuerung und wird in relf.ini gespeichert.",
    newPassword: "Neues Passwort", passwordAgain: "Passwort wiederholen", passwordHint: "mindestens 8 Zeichen",
    setPassword: "Passwort setzen", pwTooShort: "Mindestens 8 Zeichen, nicht nur Leerzeichen.",
    pwMismatch: "Die beiden Eingaben sind nicht gleich.", notOffered: "Das bietet dieses Programm nicht an.",
    backup: "Sicherung",
    backupNote: "Die ganze Einrichtung in einer Textdatei: Konfiguration, Regeln, Beschriftungen und Standort, ohne Passwort.",
    downloadBackup: "Sicherung herunterladen", restoreFile: "Sicherung zum Einspielen", restore: "Einspielen",
    restoreNote: "Ersetzt die Einrichtung in einem Schritt; die vorigen Dateien bleiben als .bak erhalten.",
    chooseBackup: "Bitte zuerst eine Sicherungsdatei wählen.", backupSaved: "Heruntergeladen als {name}.",
    restoredOk: "Eingespielt: die Einrichtung aus {name} gilt jetzt.",
    locale: "de-DE",
  },
  en: {
    logout: "Log out", loginTitle: "Log in", password: "Password", login: "Log in",
    wrongPassword: "Wrong password.", lockedOut: "Too many wrong passwords from this address. Please try again later.",
    relays: "Relays", status: "Status", adapter: "Adapter", link: "Link", remote: "Remote control",
    journal: "Journal", holidays: "Holidays", close: "Close", general: "General", caption: "Caption",
    mode: "Mode", save: "Save", saveProgram: "Save program", programs: "Timer programs", day: "Day",
    date: "Date", start: "Start", end: "End", sunTimes: "Sun times", sunStart: "Start follows",
    sunEnd: "End follows", noEvent: "none (the typed time)", sunrise: "sunrise", sunset: "sunset",
    startOffset: "Start offset", endOffset: "End offset",
    offsetHint: "minutes or ±h:mm, e.g. -30 or -0:30",
    badOffset: "Offset as minutes or ±h:mm, at most {limit}, e.g. -30 or -0:30.",
    startNotBefore: "Start not before", startNotAfter: "Start not after",
    endNotBefore: "End not before", endNotAfter: "End not after",
    notBefore: "not before", notAfter: "not after", storedTime: "typed time", twilight: "Twilight",
    twilightRule: { official: "official twilight", civil: "civil twilight", nautical: "nautical twilight",
                    astronomical: "astronomical twilight" },
    secondsTimer: "Seconds timer", startAfter: "On after (s)", endAfter: "Off after (s)", repeat: "Repeat",
    randomWindows: "Random windows", maxMinutes: "at most minutes", add: "Add", remove: "Remove",
    on: "on", off: "off", switchOn: "switch on", switchOff: "switch off", edit: "Edit",
    heldBy: "held by", followsInput: "it follows the input, switching it here has no effect",
    lasts: { program: "switching it only lasts until the program's next start or end",
             secondsTimer: "switching it only lasts until the seconds timer's next step",
             random: "switching it only lasts until the window's next random switch",
             clockPulse: "switching it only lasts until the next pulse" },
    cause: { tButton: "T button", program: "timer program", input: "input logic", secondsTimer: "seconds timer",
             random: "random window", clockPulse: "clock pulse", remote: "remote", mqtt: "MQTT",
             reset: "RESET", load: "load", restored: "restored", holiday: "holiday", web: "web",
             caughtUp: "caught up" },
    open: "open", closed: "closed", connected: "connected",
    notConnected: "not connected", unknown: "unknown", linkOpen: "open", linkStopped: "stopped",
    linkWaiting: "waiting for the device", remoteOff: "off", remoteListening: "listening on port",
    problems: { missing: "missing", "no permission": "no permission", busy: "busy with another program",
                "not a serial device": "not a serial device", "cannot be opened": "cannot be opened",
                "the port names no device": "the port names no device" },
    remoteDropping: "dropping", clients: "clients", reconnecting: "Connection lost – reconnecting …",
    saved: "Saved.", editorOf: "Relay", sunNeedsPlace: "Sun times need a location (Settings).",
    badTime: "Time as HH:MM:SS on the 24-hour clock, 00:00:00 to 23:59:59, e.g. 07:15:00.",
    badDate: "Please choose a date.", badWhole: "A whole number from 0, e.g. 30.",
    today: "today", noSwitchToday: "no switch today (no such event, no clamp)",
    typedHolds: "no location – the typed time holds",
    settings: "Settings", location: "Location", latitude: "Latitude (° north)", longitude: "Longitude (° east)",
    saveLocation: "Save location", clearLocation: "Clear location",
    locationNote: "For the sun times. South and west negative. Kept in quibrano.conf.",
    noLocation: "No location set.", locationIs: "Location:",
    badLatitude: "Latitude as a number from -90 to 90, e.g. 52.52.", badLongitude: "Longitude as a number from -180 to 180, e.g. 13.405.",
    relaysOf: "relays", noHolidays: "No holidays.", languageName: "Deutsch",
    holFirst: "First day", holLast: "Last day (empty: just one)", holRelays: "Relays (e.g. 1 2 3)",
    holBadFirst: "Please choose the first day.", holBadLast: "The last day is before the first.",
    holBadRelays: "Relays as numbers from 1 to 6, e.g. 1 2 3.", holDuplicate: "This holiday is already there.",
    holMerged: "Saved, together with the holiday on the same days.",
    modes: { Toggle: "Toggle", Timer: "Timer", IfK1: "IF K1", IfK2: "IF K2", IfK1AndK2: "IF K1 AND K2",
             IfK1OrK2: "IF K1 OR K2", IfK1NorK2: "IF K1 NOR K2", IfK1XorK2: "IF K1 XOR K2", SecTimer: "Sec. - Timer",
             Random: "Random", ClockPulse: "Clock pulse" },
    days: { Date: "Date", So: "Sun", Mo: "Mon", Di: "Tue", Mi: "Wed", Do: "Thu", Fr: "Fri", Sa: "Sat",
            "Mo-Fr": "Mon-Fri", "Sa-So": "Sat-Sun", "Mo-So": "Mon-Sun" },
    twilights: { official: "official", civil: "civil", nautical: "nautical", astronomical: "astronomical" },
    viewOnly: "view only",
    viewerNote: "View only: this login cannot switch or change anything.",
    noPasswordNote: "View only until a password is set: without one, anybody on this machine could switch the relays.",
    firstTitle: "Set a password first",
    firstNote: "No password is set yet; until then the page only shows the state. The password then also holds for the remote control and is kept in relf.ini.",
    newPassword: "New password", passwordAgain: "Password again", passwordHint: "at least 8 characters",
    setPassword: "Set password", pwTooShort: "At least 8 characters, not only blanks.",
    pwMismatch: "The two entries differ.", notOffered: "This program does not offer that.",
    backup: "Backup",
    backupNote: "The whole setup in one text file: configuration, rules, captions and location, without the password.",
    downloadBackup: "Download backup", restoreFile: "Backup to restore", restore: "Restore",
    restoreNote: "Replaces the setup in one step; the previous files are kept as .bak.",
    chooseBackup: "Please choose a backup file first.", backupSaved: "Downloaded as {name}.",
    restoredOk: "Restored: the setup from {name} holds now.",
    locale: "en-GB",
  },
};
// The lists the program offers. Its configuration names them where it
// does (`choices`, or the older `modes` and `days`); these stand in where
// it does not, so each list has one home on the page.
const CHOICES = {
  modes: ["Toggle", "Timer", "IfK1", "IfK2", "IfK1AndK2", "IfK1OrK2", "IfK1NorK2", "IfK1XorK2", "SecTimer", "Random",
          "ClockPulse"],
  days: ["Date", "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "Mo-Fr", "Sa-So", "Mo-So"],
  twilights: ["official", "civil", "nautical", "astronomical"],
  offsetLimitMinutes: 11 * 60 + 59,
};
// The stored date of a program that has none (day zero of the file's dates).
const NO_DATE = "1899-12-30";
const JOURNAL_LINES = 50;

const $ = (id) => document.getElementById(id);
let language = localStorage.getItem("quibrano.language") || (document.documentElement.lang === "en" ? "en" : "de");
const t = (key) => TEXTS[language][key] ?? TEXTS.en[key] ?? key;
const two = (n) => String(n).padStart(2, "0");

let state = null;
let config = null;
let socket = null;
let live = false;      // the live connection is open: the state shown is current
let retryMs = 1000;
let clockBase = null;  // {serverMs, offsetMin, receivedAt}
let editing = null;    // {relay, program, window}
let toastTimer = null;
// Who the page speaks for, as GET /api/session says: an operator switches
// and edits, a viewer only looks; without a password everyone only looks.
let role = "operator";
let passwordSet = true;
const readOnly = () => role !== "operator" || !passwordSet;

function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A list the program offers: its own where the configuration names it.
function choices(name) {
  const offered = config?.choices?.[name] ?? (name === "modes" || name === "days" ? config?.[name] : undefined);
  if (!Array.isArray(offered)) return CHOICES[name];
  return offered.map((item) => (typeof item === "string" ? item : item.value ?? item.name));
}

// "11:59", 719 (minutes) or 43140 (seconds): the longest offset, in minutes.
function offsetLimit() {
  const limit = config?.choices?.offset_limit;
  if (typeof limit === "string" && /^\d{1,2}:\d\d$/.test(limit)) return Number(limit.slice(0, -3)) * 60 + Number(limit.slice(-2));
  if (typeof limit === "number") return limit >= 3600 ? Math.floor(limit / 60) : limit;
  return CHOICES.offsetLimitMinutes;
}

async function api(method, path, body) {
  // The page's own language, so the program can answer in it.
  const options = { method, credentials: "same-origin", headers: { "Accept-Language": language } };
  if (body instanceof ArrayBuffer) {
    // A file's bytes as they are: a backup need not be UTF-8.
    options.headers["Content-Type"] = "text/plain";
    options.body = body;
  } else if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { status: 0, data: { error: t("reconnecting") } };
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (response.status === 401 && path !== "/api/login" && path !== "/api/session") showLogin();
  return { status: response.status, data };
}

const errorOf = (r) => r.data?.error || String(r.status);

function say(element, text, isError) {
  element.textContent = text || "";
  element.classList.toggle("error", !!isError);
}

// An answer shows beside what it answers and is brought into view; the
// header's height is kept clear by the page's scroll padding.
function answer(element, text, isError) {
  say(element, text, isError);
  if (text) element.scrollIntoView({ block: "nearest" });
}

// For an answer with no place of its own (a relay's switch): a note at the
// foot of the view that a screen reader reads out.
function toast(text) {
  // The region stays in place, so a screen reader hears each new text.
  $("toast").textContent = text;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { $("toast").textContent = ""; }, 8000);
}

function keepHeaderClear() {
  document.documentElement.style.scrollPaddingTop = `${$("bar").offsetHeight + 8}px`;
}

// ---- language -------------------------------------------------------------
function applyLanguage() {
  document.documentElement.lang = language;
  for (const e of document.querySelectorAll("[data-t]")) e.textContent = t(e.dataset.t);
  $("language").textContent = t("languageName");
  $("connection").textContent = t("reconnecting");
  if (!$("viewOnlyNote").hidden) $("viewOnlyNote").textContent = passwordSet ? t("viewerNote") : t("noPasswordNote");
  fillSelects();
  if (state) renderState();
  if (config) { renderHolidays(); renderLocation(); if (editing) renderEditor(); }
  // A message already shown comes again in the new language.
  for (const input of document.querySelectorAll(".clock-field"))
    if (checkOf(input).textContent) checkField(input, input.id.startsWith("edSun"));
  for (const input of document.querySelectorAll(".offset-field"))
    if (checkOf(input).textContent) checkOffset(input);
  for (const id of ["edStartAfter", "edEndAfter", "edWinMax"]) if ($(id + "Check").textContent) checkWhole($(id));
  if ($("locLatitudeCheck").textContent) checkDegrees($("locLatitude"), 90, "badLatitude");
  if ($("locLongitudeCheck").textContent) checkDegrees($("locLongitude"), 180, "badLongitude");
  tickClock();
  renderPlanAndHistory();
  keepHeaderClear();
}

function fillSelects() {
  fillSelect($("edMode"), choices("modes"), t("modes"));
  fillSelect($("edDay"), choices("days"), t("days"));
  fillSelect($("edTwilight"), choices("twilights"), t("twilights"));
  const events = ["", "sunrise", "sunset"];
  const eventNames = { "": t("noEvent"), sunrise: t("sunrise"), sunset: t("sunset") };
  for (const select of document.querySelectorAll(".sun-event")) fillSelect(select, events, eventNames);
}

function fillSelect(select, values, labels) {
  const chosen = select.value;
  select.replaceChildren(...values.map((v) => {
    const o = make("option", null, labels[v] ?? v);
    o.value = v;
    return o;
  }));
  if (values.includes(chosen)) select.value = chosen;
}

// ---- texts from the program ---------------------------------------------------
const modeName = (mode) => t("modes")[mode] ?? mode;

// The mode as the journal's causes write it ("IF  K1 AND K2"): its name on the page.
function modeOfText(text) {
  const tight = text.replace(/\s+/g, " ").trim();
  const mode = Object.keys(TEXTS.de.modes).find((m) => TEXTS.de.modes[m] === tight || TEXTS.en.modes[m] === tight);
  return mode ? modeName(mode) : tight;
}

// A program's detail ("Mo-Fr, 07:00:00-22:00:00", "Sa, sunset -00:30 =
// 16:02:00"): its day and its sun's event in the page's words.
function detailText(detail) {
  const day = /^([A-Za-z-]+)(,.*)$/.exec(detail);
  const text = day && t("days")[day[1]] ? t("days")[day[1]] + day[2] : detail;
  return text.replace(/\b(sunrise|sunset)\b/g, (event) => t(event));
}

// The journal's words for a cause, as the state carries them, in the page's
// language: "timer program 2 (Mo-Fr, ...)", "input logic (IF  K2)", ...
function causeText(text) {
  const c = t("cause");
  let rest = text;
  let late = "";
  if (rest.endsWith(", caught up")) { rest = rest.slice(0, -", caught up".length); late = `, ${c.caughtUp}`; }
  let m;
  if ((m = /^timer program (\d+)(?: \((.*)\))?$/.exec(rest))) return `${c.program} ${m[1]}${m[2] ? ` (${detailText(m[2])})` : ""}${late}`;
  if ((m = /^input logic(?: \((.*)\))?$/.exec(rest))) return `${m[1] ? modeOfText(m[1]) : c.input}${late}`;
  if ((m = /^random window (\d+)$/.exec(rest))) return `${c.random} ${m[1]}${late}`;
  if ((m = /^(remote|web)( .*)?$/.exec(rest))) return `${c[m[1]]}${m[2] ?? ""}${late}`;
  const fixed = { "T button": c.tButton, "seconds timer": c.secondsTimer, "clock pulse": c.clockPulse, MQTT: c.mqtt,
                  RESET: c.reset, load: c.load, restored: c.restored, holiday: c.holiday };
  return (fixed[rest] ?? rest) + late;
}

// What a hold means for a switch by hand: the kind of rule that holds.
function holdKind(heldBy) {
  if (heldBy.startsWith("input logic")) return "input";
  if (heldBy.startsWith("timer program")) return "program";
  if (heldBy.startsWith("seconds timer")) return "secondsTimer";
  if (heldBy.startsWith("random window")) return "random";
  if (heldBy.startsWith("clock pulse")) return "clockPulse";
  return null;
}

function heldText(heldBy) {
  const kind = holdKind(heldBy);
  const why = kind === "input" ? t("followsInput") : t("lasts")[kind];
  return `${t("heldBy")} ${causeText(heldBy)}${why ? ` – ${why}` : ""}`;
}

// "/dev/ttyS0: missing (No such file or directory)": the path and the
// problem in the page's words; the system's own words only in English.
function problemText(problem) {
  const words = t("problems");
  if (words[problem]) return words[problem];
  const m = /^(.*): (missing|no permission|busy|not a serial device|cannot be opened) \((.*)\)$/.exec(problem);
  if (!m) return problem;
  return language === "en" ? problem : `${m[1]}: ${words[m[2]]}`;
}

// A sun rule as the state gives it ("sunset -00:30, not after 20:00:00,
// civil twilight") in the page's words.
function ruleText(rule) {
  return rule.split(", ").map((part) => {
    let m;
    if ((m = /^(sunrise|sunset)( [+-]\d\d:\d\d)?$/.exec(part))) return t(m[1]) + (m[2] ?? "");
    if ((m = /^not before (.*)$/.exec(part))) return `${t("notBefore")} ${m[1]}`;
    if ((m = /^not after (.*)$/.exec(part))) return `${t("notAfter")} ${m[1]}`;
    if ((m = /^(\w+) twilight$/.exec(part))) return t("twilightRule")[m[1]] ?? part;
    if (part === "stored time") return t("storedTime");
    return part;
  }).join(", ");
}

// ---- login ----------------------------------------------------------------
function showLogin() {
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  live = false;
  $("app").hidden = true;
  $("viewOnlyNote").hidden = true;
  $("viewOnly").hidden = true;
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
    say($("loginError"), errorOf(r), true);
  }
}

async function logOut() {
  await api("POST", "/api/logout");
  showLogin();
}

// ---- state ----------------------------------------------------------------
// The caller's role. A program without the question is answered as
// before: whoever is logged in is an operator.
async function readSession() {
  const r = await api("GET", "/api/session");
  if (r.status === 404) {
    role = "operator";
    passwordSet = true;
  } else if (r.status === 200 && r.data) {
    role = r.data.role === "operator" ? "operator" : "viewer";
    if (typeof r.data.password_set === "boolean") passwordSet = r.data.password_set;
  } else if (typeof r.data?.password_set === "boolean") {
    passwordSet = r.data.password_set;
  }
  applyRole();
  return r.status === 200 || r.status === 404;
}

function applyRole() {
  const only = readOnly();
  document.body.classList.toggle("readonly", only);
  $("viewOnly").hidden = !only;
  $("viewOnlyNote").hidden = !only;
  $("viewOnlyNote").textContent = !only ? "" : passwordSet ? t("viewerNote") : t("noPasswordNote");
  $("firstPassword").hidden = passwordSet;
  if (only && editing) { editing = null; $("editor").hidden = true; }
}

async function boot() {
  const known = await readSession();
  if (!passwordSet) {
    // Read-only state beside the offer to set a password, where the program shows it.
    $("login").hidden = true;
    const r = await api("GET", "/api/state");
    if (r.status === 200) start();
    return;
  }
  if (known) {
    const r = await api("GET", "/api/state");
    if (r.status === 200) return start();
  }
  showLogin();
}

async function setFirstPassword(event) {
  event.preventDefault();
  const password = $("firstNew").value;
  const long = [...password].length >= 8 && password.trim() !== "";
  say($("firstNewCheck"), long ? "" : t("pwTooShort"), !long);
  const same = password === $("firstAgain").value;
  say($("firstAgainCheck"), long && !same ? t("pwMismatch") : "", true);
  if (!long) return $("firstNew").focus();
  if (!same) return $("firstAgain").focus();
  const r = await api("POST", "/api/password", { password });
  if (r.status !== 204 && r.status !== 200) {
    answer($("firstMessage"), r.status === 404 ? t("notOffered") : errorOf(r), true);
    return;
  }
  for (const id of ["firstNew", "firstAgain"]) $(id).value = "";
  say($("firstMessage"), "");
  passwordSet = true;
  // Logged in with it at once: the normal page follows.
  const login = await api("POST", "/api/login", { password });
  if (login.status === 204) {
    if (socket) { socket.onclose = null; socket.close(); socket = null; }
    start();
  } else {
    applyRole();
    showLogin();
  }
}

async function start() {
  if (!(await readSession()) && passwordSet) return showLogin();
  const r = await api("GET", "/api/state");
  if (r.status !== 200) return;
  takeState(r.data);
  // The editor's buttons need the configuration: the page shows once it is in.
  await Promise.all([loadConfig(), loadJournal()]);
  $("login").hidden = true;
  $("app").hidden = false;
  $("logout").hidden = !passwordSet;
  keepHeaderClear();
  connect();
  loadPlanAndHistory();
}

function takeState(s) {
  state = s;
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d)$/.exec(s.time || "");
  if (m) {
    const offsetMin = (m[7] === "-" ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9]));
    const wallAsUtc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    clockBase = { wallMs: wallAsUtc, receivedAt: performance.now(), offsetMin };
  } else {
    // The program's clock has not ticked yet: no time rather than a wrong one.
    clockBase = null;
    $("clock").textContent = "";
  }
  renderState();
  if (editing && config) renderToday();
  tickClock();
}

function tickClock() {
  if (!clockBase) return;
  const wall = new Date(clockBase.wallMs + (performance.now() - clockBase.receivedAt));
  const date = wall.toLocaleDateString(t("locale"), { timeZone: "UTC", weekday: "short", day: "2-digit", month: "2-digit", year: "numeric" });
  $("clock").textContent = `${date} ${two(wall.getUTCHours())}:${two(wall.getUTCMinutes())}:${two(wall.getUTCSeconds())}`;
}

function relayRow(relay) {
  const li = make("li", "relay");
  li.dataset.relay = relay.number;
  const name = make("div", "name");
  // A caption is isolated: a right-to-left override in it turns nothing around it.
  name.append(make("span", "number", String(relay.number)), make("bdi", "caption"));
  const info = make("div", "info");
  info.append(make("span", "state"), make("span", "mode"));
  const controls = make("div", "controls");
  const edit = make("button", "quiet edit");
  edit.type = "button";
  edit.addEventListener("click", () => openEditor(relay.number - 1));
  const sw = make("button", "switch");
  sw.type = "button";
  sw.setAttribute("role", "switch");
  sw.setAttribute("aria-describedby", `held${relay.number}`);
  sw.addEventListener("click", () => switchRelay(Number(li.dataset.relay), sw.getAttribute("aria-checked") !== "true"));
  controls.append(edit, sw);
  const held = make("div", "held");
  held.id = `held${relay.number}`;
  li.append(name, info, controls, held);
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
    li.querySelector(".mode").textContent = modeName(relay.mode);
    // A relay its input holds is switched back at the next poll: its switch
    // is off limits. One a rule holds switches, until the rule's next step.
    const kind = relay.held_by ? holdKind(relay.held_by) : null;
    li.querySelector(".held").textContent = relay.held_by ? heldText(relay.held_by) : "";
    const sw = li.querySelector(".switch");
    sw.disabled = !live || kind === "input" || readOnly();
    sw.classList.toggle("by-rule", kind !== null && kind !== "input");
    sw.title = li.querySelector(".held").textContent;
    sw.setAttribute("aria-checked", relay.on ? "true" : "false");
    sw.setAttribute("aria-label", `${relay.caption}: ${relay.on ? t("switchOff") : t("switchOn")}`);
    li.querySelector(".edit").textContent = t("edit");
  });
  $("k1Caption").textContent = state.inputs.k1_caption || "K1";
  $("k2Caption").textContent = state.inputs.k2_caption || "K2";
  // Without the adapter the contacts are not read: what they were is no news.
  const known = state.adapter === "connected";
  for (const k of ["k1", "k2"]) {
    const closed = state.inputs[k] === "closed";
    showWord($(k), !known ? t("unknown") : closed ? t("closed") : t("open"), known && closed ? true : null);
  }
  const adapter = { connected: t("connected"), "not connected": t("notConnected") }[state.adapter] ?? t("unknown");
  showWord($("adapter"), adapter, state.adapter === "connected" ? true : state.adapter === "not connected" ? false : null);
  const link = { open: t("linkOpen"), stopped: t("linkStopped") }[state.link] ?? t("linkWaiting");
  $("link").textContent = `${state.port || "–"} · ${link}${state.link_problem ? " (" + problemText(state.link_problem) + ")" : ""}`;
  const r = state.remote;
  $("remote").textContent = r.state === "listening" ? `${t("remoteListening")} ${r.port} · ${r.clients} ${t("clients")}`
    : r.state === "dropping" ? `${t("remoteDropping")} · ${r.clients} ${t("clients")}` : t("remoteOff");
  $("app").classList.toggle("stale", !live);
}

function showWord(element, text, good) {
  element.textContent = text;
  element.classList.toggle("good", good === true);
  element.classList.toggle("bad", good === false);
}

async function switchRelay(number, on) {
  const r = await api("POST", `/api/relays/${number}`, { state: on ? "on" : "off" });
  if (r.status === 200) {
    Object.assign(state.relays[number - 1], r.data);
    renderState();
  } else if (r.status !== 401) {
    toast(`${t("editorOf")} ${number}: ${errorOf(r)}`);
  }
}

// ---- journal --------------------------------------------------------------
// A bidirectional control in a line (a caption's U+202E) would turn the rest
// of it around: shown as its code point, as the journal file writes it.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const journalItem = (line) =>
  make("li", null, line.replace(BIDI_CONTROLS, (c) => "\\u" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0")));

async function loadJournal() {
  const r = await api("GET", `/api/journal?lines=${JOURNAL_LINES}`);
  if (r.status !== 200) return;
  $("journal").replaceChildren(...r.data.lines.map(journalItem).reverse());
}

function addJournalLine(line) {
  const list = $("journal");
  list.prepend(journalItem(line));
  while (list.children.length > JOURNAL_LINES) list.lastChild.remove();
}

// ---- live -----------------------------------------------------------------
function setLive(on) {
  live = on;
  $("connection").hidden = on;
  if (state) renderState();
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const ws = new WebSocket(scheme + location.host + "/api/live");
  socket = ws;
  ws.onopen = () => {
    retryMs = 1000;
  };
  ws.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (message.type === "state") {
      // The switches come back with the first live state, not before.
      live = true;
      $("connection").hidden = true;
      takeState(message.state);
    } else if (message.type === "journal") addJournalLine(message.line);
    else if (message.type === "config") loadConfig();
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    setLive(false);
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
  fillSelects();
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
  if (readOnly()) return;
  const c = config.relays[relay];
  editing = { relay, program: Math.max(0, c.selected_program - 1), window: Math.max(0, c.selected_window - 1) };
  for (const message of $("editor").querySelectorAll(".message")) say(message, "");
  renderEditor(true);
  arrangeSections(c.mode);
  $("editor").hidden = false;
  keepHeaderClear();
  // Brought to its head unless that is in view already (beside the relays on a desktop).
  const head = $("editorTitle").getBoundingClientRect();
  if (head.top < $("bar").getBoundingClientRect().bottom || head.bottom > window.innerHeight * 0.6)
    $("editor").scrollIntoView({ behavior: "smooth", block: "start" });
}

// The section of the relay's mode comes first and open; the others follow, folded.
function arrangeSections(mode) {
  const sections = [...$("edSections").children];
  for (const section of sections) section.open = section.dataset.mode === mode;
  $("edSections").append(...sections.filter((s) => s.open), ...sections.filter((s) => !s.open));
}

function renderEditor(all) {
  const c = config.relays[editing.relay];
  $("editorTitle").replaceChildren(`${t("editorOf")} ${c.number}: `, make("bdi", null, c.caption));
  if (all || document.activeElement !== $("edCaption")) $("edCaption").value = c.caption;
  // The modes this relay offers: its own list where the program gives one;
  // else the clock pulse is the last relay's alone, as in the window.
  const offered = c.modes ?? choices("modes").filter((m) => m !== "ClockPulse" || c.number === config.relays.length);
  for (const option of $("edMode").options) option.hidden = option.disabled = !offered.includes(option.value);
  $("edMode").value = c.mode;
  tabs($("edProgramTabs"), c.programs.length, editing.program, (p) => { editing.program = p; renderEditor(true); });
  const p = c.programs[editing.program];
  if (all) {
    $("edDay").value = p.day;
    $("edDate").value = p.date === NO_DATE ? "" : p.date;
    $("edStart").value = p.start;
    $("edEnd").value = p.end;
    showSun("Start", p.sun.start);
    showSun("End", p.sun.end);
    $("edTwilight").value = p.sun.twilight;
    if (p.sun.start.follow || p.sun.end.follow) $("edSun").open = true;
    $("edStartAfter").value = c.seconds_timer.start_after;
    $("edEndAfter").value = c.seconds_timer.end_after;
    $("edRepeat").checked = c.seconds_timer.repeat;
    const w = c.random_windows[editing.window];
    $("edWinStart").value = w.start;
    $("edWinEnd").value = w.end;
    $("edWinMax").value = w.max_minutes;
    for (const input of $("editor").querySelectorAll(".field input")) say(checkOf(input), "");
  }
  showDated();
  renderToday();
  $("edSunNote").textContent = config.sun_times_available ? "" : t("sunNeedsPlace");
  tabs($("edWindowTabs"), c.random_windows.length, editing.window, (w) => { editing.window = w; renderEditor(true); });
}

// Only a program on a date has one to show.
function showDated() {
  for (const e of $("edPrograms").querySelectorAll(".dated")) e.hidden = $("edDay").value !== "Date";
}

// One side of a sun rule into its fields: "sunset -00:30" is the event and
// the offset; the clamps show only with an event.
function showSun(side, rule) {
  const m = /^(sunrise|sunset)(?: ([+-]\d\d:\d\d))?$/.exec(rule.follow ?? "");
  $(`edSun${side}Event`).value = m ? m[1] : "";
  $(`edSun${side}Offset`).value = m?.[2] ?? "";
  $(`edSun${side}After`).value = rule.not_before ?? "";
  $(`edSun${side}Before`).value = rule.not_after ?? "";
  $(`edSun${side}More`).hidden = !m;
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

// An offset from the sun's event as minutes ("-30") or hours and minutes
// ("-0:30", "-00:30", "+1:15"), as the program takes it: "-00:30", "" for none;
// null when it is none of these or longer than the limit.
function offsetText(value) {
  const text = value.trim().replace(/^\u2212/, "-").replace(/\s+/g, "");
  if (text === "") return "";
  let m = /^([+-]?)(\d{1,2}):(\d\d)$/.exec(text);
  let minutes;
  if (m) {
    if (Number(m[3]) > 59) return null;
    minutes = Number(m[2]) * 60 + Number(m[3]);
  } else if ((m = /^([+-]?)(\d{1,3})$/.exec(text))) {
    minutes = Number(m[2]);
  } else {
    return null;
  }
  if (minutes > offsetLimit()) return null;
  if (minutes === 0) return "";
  return `${m[1] === "-" ? "-" : "+"}${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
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

// A whole number from 0 as the program keeps it (32 bits); an empty or
// other field is named, never sent as 0.
function checkWhole(input) {
  const text = input.value.trim();
  const ok = /^\d{1,10}$/.test(text) && Number(text) <= 2147483647;
  say(checkOf(input), ok ? "" : t("badWhole"), !ok);
  return ok ? Number(text) : null;
}

function checkOffset(input) {
  const text = offsetText(input.value);
  const limit = offsetLimit();
  say(checkOf(input), text === null ? t("badOffset").replace("{limit}", `${Math.floor(limit / 60)}:${two(limit % 60)}`) : "",
      text === null);
  if (text !== null) input.value = text;
  return text;
}

// Every check run, each with its message beside its field; null when one
// fails, and the first that failed gets the focus.
function checkAll(checks) {
  const values = checks.map(([input, check]) => check(input));
  const wrong = values.indexOf(null);
  if (wrong >= 0) {
    checks[wrong][0].focus();
    return null;
  }
  return values;
}
const required = (input) => checkField(input, false);
const optional = (input) => checkField(input, true);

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
    const rule = ruleText(time.rule);
    if (sun) {
      say(checkOf(input), "");
      input.value = time.time ?? "";
      // Today's time may fall on the evening before or the morning after.
      const when = time.date ? time.date : t("today");
      badge.textContent = time.time ? `${when} ${time.time} · ${rule}` : `${rule}: ${t("noSwitchToday")}`;
    } else {
      badge.textContent = `${rule}: ${t("typedHolds")}`;
    }
    input.title = badge.textContent;
  }
}

// A change sent; the answer goes beside the button that sent it.
async function edit(path, body, message) {
  return took(await api("PUT", path, body), message);
}

function took(r, message) {
  if (r.status === 200) {
    config = r.data;
    answer(message, t("saved"));
    renderEditor(true);
    renderHolidays();
  } else if (r.status !== 401) {
    answer(message, errorOf(r), true);
  }
  return r.status === 200;
}

function relayPath() { return `/api/config/relays/${editing.relay + 1}`; }

// The program and its sun rule, checked whole before anything is sent.
async function saveProgram() {
  const dated = $("edDay").value === "Date";
  // A time the sun gives is not typed: it is left as it is stored.
  const typed = [$("edStart"), $("edEnd")].filter((input) => !input.readOnly);
  const sides = ["Start", "End"].filter((side) => $(`edSun${side}Event`).value);
  const values = checkAll([
    ...(dated ? [[$("edDate"), (input) => { const ok = input.value !== ""; say(checkOf(input), ok ? "" : t("badDate"), !ok); return ok ? input.value : null; }]] : []),
    ...typed.map((input) => [input, required]),
    ...sides.flatMap((side) => [[$(`edSun${side}Offset`), checkOffset], [$(`edSun${side}After`), optional], [$(`edSun${side}Before`), optional]]),
  ]);
  if (!values) return;
  const body = { day: $("edDay").value };
  if (dated) body.date = $("edDate").value;
  for (const input of typed) body[input.id === "edStart" ? "start" : "end"] = input.value;
  const sun = (side) => {
    const event = $(`edSun${side}Event`).value;
    if (!event) return { follow: null, not_before: null, not_after: null };
    const offset = $(`edSun${side}Offset`).value;
    return { follow: offset ? `${event} ${offset}` : event,
             not_before: $(`edSun${side}After`).value || null, not_after: $(`edSun${side}Before`).value || null };
  };
  const program = `${relayPath()}/programs/${editing.program + 1}`;
  const rule = { start: sun("Start"), end: sun("End"), twilight: $("edTwilight").value };
  // One answer for both, once both are in: the fields do not show the old rule between them.
  const first = await api("PUT", program, body);
  took(first.status === 200 ? await api("PUT", `${program}/sun`, rule) : first, $("edProgramMessage"));
}

function wireEditor() {
  $("editorClose").addEventListener("click", () => { editing = null; $("editor").hidden = true; });
  $("edMode").addEventListener("change", async () => {
    if (await edit(relayPath() + "/mode", { mode: $("edMode").value }, $("edGeneralMessage"))) arrangeSections($("edMode").value);
  });
  $("edCaptionSave").addEventListener("click", () => edit(relayPath() + "/caption", { caption: $("edCaption").value }, $("edGeneralMessage")));
  $("edDay").addEventListener("change", showDated);
  for (const side of ["Start", "End"])
    $(`edSun${side}Event`).addEventListener("change", () => { $(`edSun${side}More`).hidden = !$(`edSun${side}Event`).value; });
  for (const input of document.querySelectorAll(".clock-field")) {
    const isOptional = input.id.startsWith("edSun");
    input.addEventListener("blur", () => { if (!input.readOnly) checkField(input, isOptional); });
    input.addEventListener("input", () => { if (checkOf(input).textContent && timeText(input.value) !== null) say(checkOf(input), ""); });
  }
  for (const input of document.querySelectorAll(".offset-field")) input.addEventListener("blur", () => checkOffset(input));
  $("edProgramSave").addEventListener("click", saveProgram);
  $("edTimerSave").addEventListener("click", () => {
    const seconds = checkAll([[$("edStartAfter"), checkWhole], [$("edEndAfter"), checkWhole]]);
    if (!seconds) return;
    edit(relayPath() + "/seconds-timer", { repeat: $("edRepeat").checked, start_after: seconds[0], end_after: seconds[1] },
         $("edTimerMessage"));
  });
  $("edWindowSave").addEventListener("click", () => {
    const values = checkAll([[$("edWinStart"), required], [$("edWinEnd"), required], [$("edWinMax"), checkWhole]]);
    if (!values) return;
    edit(`${relayPath()}/random-windows/${editing.window + 1}`, {
      start: values[0], end: values[1], max_minutes: values[2],
    }, $("edWindowMessage"));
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

async function saveHolidays(holidays, said = t("saved")) {
  const r = await api("PUT", "/api/config/holidays", holidays);
  if (r.status === 200) {
    config = r.data;
    renderHolidays();
    answer($("holidayMessage"), said);
  } else if (r.status !== 401) {
    answer($("holidayMessage"), errorOf(r), true);
  }
  return r.status === 200;
}

// The fields checked, each with its reason; one holiday on the same days as
// another joins it, and one that is there already is not added again.
async function addHoliday() {
  const first = $("holFirst").value;
  const last = $("holLast").value || first;
  const words = $("holRelays").value.split(/[\s,;]+/).filter(Boolean);
  const relays = [...new Set(words.map(Number))].sort((a, b) => a - b);
  const relaysOk = words.length > 0 && relays.every((n) => Number.isInteger(n) && n >= 1 && n <= 6) && words.every((w) => /^\d+$/.test(w));
  say($("holFirstCheck"), first ? "" : t("holBadFirst"), !first);
  say($("holLastCheck"), first && last < first ? t("holBadLast") : "", true);
  say($("holRelaysCheck"), relaysOk ? "" : t("holBadRelays"), true);
  const wrong = !first ? $("holFirst") : last < first ? $("holLast") : !relaysOk ? $("holRelays") : null;
  if (wrong) return wrong.focus();
  const same = config.holidays.findIndex((h) => h.first === first && h.last === last);
  let holidays = [...config.holidays, { first, last, relays }];
  let said = t("saved");
  if (same >= 0) {
    const joined = [...new Set([...config.holidays[same].relays, ...relays])].sort((a, b) => a - b);
    if (joined.length === config.holidays[same].relays.length) return answer($("holidayMessage"), t("holDuplicate"), true);
    holidays = config.holidays.map((h, i) => (i === same ? { first, last, relays: joined } : h));
    said = t("holMerged");
  }
  if (await saveHolidays(holidays, said)) for (const id of ["holFirst", "holLast", "holRelays"]) $(id).value = "";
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
    answer($("locMessage"), t("saved"));
  } else if (r.status !== 401) {
    answer($("locMessage"), errorOf(r), true);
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

// ---- plan and history -----------------------------------------------------
// Each relay's coming switches as day bars (today and tomorrow) with its
// next switch in words, and its time on: today, yesterday, 7 and 30 days,
// and a bar chart of the last 30 days. Drawn with our own SVG; every text
// from the program is set as text.
const PLAN_TEXTS = {
  de: {
    plan: "Plan", history: "Laufzeit", today: "heute", tomorrow: "morgen", yesterday: "gestern",
    last7: "7 Tage", last30: "30 Tage", next: "Nächstes Schalten", none: "kein Schalten geplant",
    onAt: "ein um", offAt: "aus um", noPlan: "kein Plan: wird von Hand oder von einem Client geschaltet",
    random: "zufällig im Fenster", holiday: "Feiertag", follows: "folgt",
    noLocation: "Sonnenregel ohne Ort (Einstellungen): die eingegebenen Zeiten gelten", switches: "Schaltungen", chartOf: "Einschaltdauer der letzten 30 Tage",
  },
  en: {
    plan: "Plan", history: "Time on", today: "today", tomorrow: "tomorrow", yesterday: "yesterday",
    last7: "7 days", last30: "30 days", next: "Next switch", none: "no switch planned",
    onAt: "on at", offAt: "off at", noPlan: "no plan: switched by hand or by a client",
    random: "at random in the window", holiday: "holiday", follows: "follows",
    noLocation: "sun rule without a location (settings): the typed times hold", switches: "switches", chartOf: "Time on over the last 30 days",
  },
};
const pt = (key) => PLAN_TEXTS[language][key] ?? PLAN_TEXTS.en[key] ?? key;
const SVG = "http://www.w3.org/2000/svg";
let planShown = null;
let historyShown = null;

function svg(tag, attributes) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  return e;
}

const secondsOf = (time) => { const [h, m, s] = time.split(":").map(Number); return h * 3600 + m * 60 + s; };

// The program's date and second of the day now, from the clock the page runs.
function nowLocal() {
  if (!clockBase) return null;
  const wall = new Date(clockBase.wallMs + (performance.now() - clockBase.receivedAt));
  return { date: wall.toISOString().slice(0, 10),
           second: wall.getUTCHours() * 3600 + wall.getUTCMinutes() * 60 + wall.getUTCSeconds() };
}

function dateAfter(date, days) {
  const d = new Date(date + "T00:00:00Z");
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

const onHoliday = (number, date) =>
  (config?.holidays ?? []).some((h) => h.first <= date && date <= h.last && h.relays.includes(number));

function durationText(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  return h ? `${h} h ${two(m)} min` : `${m} min`;
}

// The on-spans of one day from now on: the relay's state now, then its switches.
function spansOf(relay, on, date, now) {
  const spans = [];
  let from = date === now.date ? now.second : 0;
  let state = on;
  if (date < now.date) return spans;
  for (const s of relay.switches) {
    if (s.date < date) { state = s.on; continue; }
    if (s.date > date) break;
    const at = secondsOf(s.time);
    if (at < from) { state = s.on; continue; }
    if (state) spans.push([from, at]);
    from = at;
    state = s.on;
  }
  if (state) spans.push([from, 86400]);
  return spans;
}

function dayBar(relay, on, date, now) {
  const bar = svg("svg", { viewBox: "0 0 1440 28", preserveAspectRatio: "none", class: "daybar", role: "img" });
  bar.append(svg("rect", { x: 0, y: 0, width: 1440, height: 28, class: onHoliday(relay.number, date) ? "holiday" : "day" }));
  for (let h = 6; h < 24; h += 6) bar.append(svg("line", { x1: h * 60, x2: h * 60, y1: 0, y2: 28, class: "hour" }));
  for (const w of relay.windows.filter((w) => w.date === date && !w.holiday)) {
    const a = secondsOf(w.start) / 60, b = secondsOf(w.end) / 60;
    for (const [x, y] of a <= b ? [[a, b]] : [[0, b], [a, 1440]])
      bar.append(svg("rect", { x, y: 4, width: y - x, height: 20, class: "window" }));
  }
  if (relay.kind === "instants")
    for (const [a, b] of spansOf(relay, on, date, now))
      bar.append(svg("rect", { x: a / 60, y: 4, width: Math.max(1, (b - a) / 60), height: 20, class: "span" }));
  if (date === now.date) bar.append(svg("line", { x1: now.second / 60, x2: now.second / 60, y1: 0, y2: 28, class: "now" }));
  const label = [date === now.date ? pt("today") : pt("tomorrow"), onHoliday(relay.number, date) ? pt("holiday") : ""];
  bar.setAttribute("aria-label", label.filter(Boolean).join(", "));
  return bar;
}

function nextText(relay) {
  if (relay.kind === "none") return pt("noPlan");
  if (relay.kind === "random") return pt("random");
  if (relay.kind === "inputs") return `${pt("follows")} ${modeName(relay.mode)}`;
  if (!relay.next) return pt("none");
  const s = relay.switches[0];
  const when = s.date === nowLocal()?.date ? "" : `${s.date} `;
  return `${s.on ? pt("onAt") : pt("offAt")} ${when}${s.time}, ${causeText(s.rule)}`;
}

function renderPlan() {
  const list = $("planList");
  const now = nowLocal();
  if (!planShown || !now || !state) return;
  list.replaceChildren(...planShown.relays.map((relay, i) => {
    const li = make("li", "plan-relay");
    li.dataset.relay = relay.number;
    const head = make("div", "plan-head");
    head.append(make("bdi", "caption", relay.caption), make("span", "plan-next", nextText(relay)));
    li.append(head);
    if (relay.kind === "instants" || relay.kind === "random")
      for (const [k, date] of [[0, now.date], [1, dateAfter(now.date, 1)]]) {
        const row = make("div", "plan-day");
        row.append(make("span", "plan-label", k ? pt("tomorrow") : pt("today")), dayBar(relay, state.relays[i].on, date, now));
        li.append(row);
      }
    // Journal words, but the missing location is for the person here.
    for (const note of relay.notes) li.append(make("div", "held", note.includes("no location") ? pt("noLocation") : note));
    return li;
  }));
}

function chart(days) {
  const most = Math.max(3600, ...days.map((d) => d.on_seconds));
  const bars = svg("svg", { viewBox: `0 0 ${days.length * 10} 40`, preserveAspectRatio: "none", class: "chart", role: "img" });
  bars.setAttribute("aria-label", pt("chartOf"));
  days.forEach((d, i) => {
    const h = Math.round((d.on_seconds / most) * 38);
    // A track per day, so a day without time on still shows as a day.
    bars.append(svg("rect", { x: i * 10 + 1, y: 0, width: 8, height: 40, class: "track" }));
    const bar = svg("rect", { x: i * 10 + 1, y: 40 - h, width: 8, height: h, class: "bar" });
    const title = svg("title", {});
    title.textContent = `${d.date}: ${durationText(d.on_seconds)}, ${d.switches} ${pt("switches")}`;
    bar.append(title);
    bars.append(bar);
  });
  return bars;
}

function renderHistory() {
  const list = $("historyList");
  if (!historyShown) return;
  list.replaceChildren(...historyShown.relays.map((relay) => {
    const li = make("li", "history-relay");
    li.dataset.relay = relay.number;
    const days = relay.days;
    const sum = (n) => days.slice(-n).reduce((a, d) => a + d.on_seconds, 0);
    const figures = make("dl", "history-figures");
    for (const [key, seconds] of [["today", sum(1)], ["yesterday", days.at(-2)?.on_seconds ?? 0], ["last7", sum(7)],
                                  ["last30", sum(30)]])
      figures.append(make("dt", null, pt(key)), make("dd", null, durationText(seconds)));
    li.append(make("bdi", "caption", relay.caption), figures, chart(days));
    return li;
  }));
}

function renderPlanAndHistory() {
  for (const e of document.querySelectorAll("[data-pt]")) e.textContent = pt(e.dataset.pt);
  renderPlan();
  renderHistory();
}

async function loadPlanAndHistory() {
  const [p, h] = await Promise.all([api("GET", "/api/plan?days=2"), api("GET", "/api/history?days=30")]);
  if (p.status === 200) planShown = p.data;
  if (h.status === 200) historyShown = h.data;
  renderPlanAndHistory();
}

// ---- backup and restore ---------------------------------------------------
// The name the program gives the file (with its date), else one like it
// with the page's date.
function backupName(response) {
  const given = /filename="([^"\/]+)"/.exec(response.headers.get("Content-Disposition") ?? "");
  if (given) return given[1];
  const d = clockBase ? new Date(clockBase.wallMs) : new Date();
  const date = clockBase ? `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
    : `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  return `quibrano-${date}.backup`;
}

async function downloadBackup() {
  let response;
  try {
    response = await fetch("/api/backup", { credentials: "same-origin", headers: { "Accept-Language": language } });
  } catch (e) {
    return answer($("backupMessage"), t("reconnecting"), true);
  }
  if (response.status !== 200) {
    if (response.status === 401) return showLogin();
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    return answer($("backupMessage"), response.status === 404 ? t("notOffered") : data?.error || String(response.status), true);
  }
  const link = make("a");
  link.href = URL.createObjectURL(await response.blob());
  link.download = backupName(response);
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  answer($("backupMessage"), t("backupSaved").replace("{name}", link.download));
}

async function sendRestore() {
  const file = $("restoreFile").files[0];
  if (!file) {
    $("restoreFile").focus();
    return answer($("backupMessage"), t("chooseBackup"), true);
  }
  const r = await api("POST", "/api/restore", await file.arrayBuffer());
  if (r.status === 200 || r.status === 204) {
    $("restoreFile").value = "";
    answer($("backupMessage"), t("restoredOk").replace("{name}", file.name));
    await loadConfig();
  } else if (r.status !== 401) {
    answer($("backupMessage"), r.status === 404 ? t("notOffered") : errorOf(r), true);
  }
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
  new ResizeObserver(keepHeaderClear).observe($("bar"));
  wireEditor();
  wireLocation();
  applyLanguage();
  setInterval(tickClock, 1000);
  // The plan moves on with the clock, and an edit anywhere may change it.
  setInterval(() => { if (!$("app").hidden) loadPlanAndHistory(); }, 60_000);
  $("firstForm").addEventListener("submit", setFirstPassword);
  $("backupDownload").addEventListener("click", downloadBackup);
  $("restoreSend").addEventListener("click", sendRestore);
  boot();
});
