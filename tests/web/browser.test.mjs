// The page in a real browser (Debian's chromium, headless, driven by
// playwright-core) against the real program, headless, with a virtual board
// on a pseudo-terminal. Screenshots for people go to build/screenshots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

const BIN = process.env.QUIBRANO_BINARY_DIR;
const SHOTS = process.env.QUIBRANO_SCREENSHOT_DIR;
const PASSWORD = "geheim";
const VIEWER_PASSWORD = "nurschauen";
const XSS = "<img src=x onerror=alert(1)>";
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quibrano-browser-"));
let port;
let board;
let boardLines;
let program;
let browser;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

async function until(what, check, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The board: its replies to commands on standard input come as lines.
function startBoard() {
  board = spawn(path.join(BIN, "quibrano-boardsim"), ["--link", path.join(dir, "com1")], { stdio: ["pipe", "pipe", "inherit"] });
  boardLines = [];
  readline.createInterface({ input: board.stdout }).on("line", (line) => boardLines.push(line));
  return until("the board's device", () => boardLines.length > 0);
}

async function boardState() {
  const before = boardLines.length;
  board.stdin.write("state\n");
  await until("the board's state", () => boardLines.slice(before).find((l) => l.startsWith("relays")));
  return boardLines.slice(before).find((l) => l.startsWith("relays"));
}

function startProgram() {
  program = spawn(path.join(BIN, "quibrano"), ["--headless"], {
    cwd: dir,
    env: { ...process.env, QUIBRANO_COM1: path.join(dir, "com1"), QT_QPA_PLATFORM: "offscreen", DISPLAY: "" },
    stdio: ["ignore", "ignore", fs.openSync(path.join(dir, "stderr.txt"), "a")],
  });
  return until("the page", async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/`)).status === 200;
    } catch (e) {
      return false;
    }
  });
}

async function stopProgram() {
  const ended = new Promise((resolve) => program.once("exit", resolve));
  program.kill("SIGTERM");
  await ended;
}

before(async () => {
  port = await freePort();
  const remotePort = await freePort();
  await startBoard();
  fs.writeFileSync(path.join(dir, "relf.ini"),
    `quibrano.dat\r\n${PASSWORD}\r\n${remotePort}\r\nPumpe\r\nLicht\r\n${XSS}\r\nR4\r\nR5\r\nR6\r\nTür\r\nK2\r\n0\r\n`, "latin1");
  fs.writeFileSync(path.join(dir, "quibrano.conf"), `[web]\nport = ${port}\nviewer_password = ${VIEWER_PASSWORD}\n[ui]\nlanguage = de\n`);
  await startProgram();
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true });
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) await stopProgram();
  board?.stdin.end();
  board?.kill("SIGTERM");
});

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const DESKTOP = { viewport: { width: 1366, height: 900 } };

async function openPage(device = PHONE, locale = "de-DE") {
  const context = await browser.newContext({ ...device, locale });
  const page = await context.newPage();
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
  const external = [];
  page.on("request", (r) => { if (!r.url().startsWith(`http://127.0.0.1:${port}/`) && !r.url().startsWith(`ws://127.0.0.1:${port}/`)) external.push(r.url()); });
  await page.goto(`http://127.0.0.1:${port}/`);
  return { context, page, dialogs, external };
}

async function logIn(page, password = PASSWORD) {
  await page.fill("#password", password);
  await page.click("#loginForm button[type=submit]");
}

const relay = (page, n) => page.locator(`#relays li[data-relay="${n}"]`);

// A section of the editor opened, as a user taps its heading.
async function unfold(page, id) {
  if (!(await page.locator(`#${id}`).evaluate((d) => d.open))) await page.click(`#${id} > summary`);
}

// Until the page has stopped scrolling (the editor scrolls itself smoothly).
const still = (page) => page.waitForFunction(() => new Promise((resolve) => {
  let last = -1;
  const step = () => (window.scrollY === last ? resolve(true) : ((last = window.scrollY), requestAnimationFrame(() => requestAnimationFrame(step))));
  step();
}));

// Whether the element comes to stand wholly in the view, below the pinned
// header. The page scrolls smoothly, and a busy machine starts the scroll
// late, so this waits for it (false once a generous bound has passed).
const inView = (page, selector) => page.waitForFunction((sel) => {
  const box = document.querySelector(sel).getBoundingClientRect();
  const top = document.getElementById("bar").getBoundingClientRect().bottom;
  return box.height > 0 && box.top >= top - 1 && box.bottom <= window.innerHeight + 1;
}, selector, { timeout: 15000 }).then(() => true, () => false);

// The English words a German page shows: every visible text, name, hint and
// choice, against the page's own catalogues (a word of the English one that
// the German one lacks) and the program's English that the page must put
// into German; captions are the user's own words and the journal stays as
// the program writes it. Extra texts (causes as the state gives them) are
// passed through the page's own wording too.
const englishWords = (page, causes = []) => page.evaluate((causes) => {
  const words = (v) => (typeof v === "string" ? v.toLowerCase().match(/[a-zäöüß]+/g) ?? [] : Object.values(v).flatMap(words));
  const german = new Set(words(TEXTS.de));
  const english = new Set([...words(TEXTS.en), "such", "file", "directory", "must", "the", "logic", "window", "pulse"]
    .filter((w) => !german.has(w)));
  const captions = config.relays.map((r) => r.caption).sort((a, b) => b.length - a.length);
  const texts = causes.map((cause) => heldText(cause));
  for (const e of document.querySelectorAll("body *")) {
    if (e.closest("#journal") || e.closest(".caption")) continue;
    if (e.tagName === "OPTION") { texts.push(e.textContent); continue; }
    if (!e.checkVisibility()) continue;
    for (const node of e.childNodes) if (node.nodeType === Node.TEXT_NODE) texts.push(node.textContent);
    for (const name of ["aria-label", "title", "placeholder"]) if (e.getAttribute(name)) texts.push(e.getAttribute(name));
  }
  const found = [];
  for (let text of texts) {
    for (const caption of captions) text = text.split(caption).join(" ");
    // A file's path is the machine's, not a word of the page ("/tmp/quibrano-browser-a7WOvc").
    text = text.replace(/\/\S*/g, " ");
    for (const w of words(text)) if (english.has(w)) found.push(`${w} in "${text.trim()}"`);
  }
  return [...new Set(found)];
}, causes);

// The changes the page asks of the program, as they leave the browser.
function changesSent(page) {
  const sent = [];
  page.on("request", (r) => { if (r.method() === "PUT" || r.method() === "POST") sent.push(`${r.method()} ${new URL(r.url()).pathname}`); });
  return sent;
}

// A round trip after an action: whatever the action sent has left by then.
const settled = (page) => page.evaluate(async () => (await fetch("/api/state")).status);

test("log in, switch relay 3 and see its byte reach the board", async () => {
  const { context, page, external } = await openPage();
  await logIn(page, "falsch");
  await page.waitForSelector("#loginError:has-text('Falsches Passwort')");
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await relay(page, 3).locator(".switch").click();
  await until("relay 3 on the board", async () => (await boardState()).includes("3=on"));
  await page.waitForSelector('#relays li[data-relay="3"] .state.on');
  await relay(page, 3).locator(".switch").click();
  await until("relay 3 off on the board", async () => (await boardState()).includes("3=off"));
  assert.deepEqual(external, []);
  await context.close();
});

test("a contact closed on the board shows without reloading", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#k1:has-text('offen')");
  board.stdin.write("k1 closed\n");
  await page.waitForSelector("#k1:has-text('geschlossen')");
  await page.waitForSelector("#journal li:has-text('K1')");
  board.stdin.write("k1 open\n");
  await page.waitForSelector("#k1:has-text('offen')");
  await context.close();
});

test("a caption with markup shows as its characters", async () => {
  const { context, page, dialogs } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  assert.equal(await relay(page, 3).locator(".caption").textContent(), XSS);
  assert.equal(await page.locator("#relays img").count(), 0);
  await relay(page, 3).locator(".edit").click();
  assert.equal(await page.locator("#editorTitle").textContent(), `Relais 3: ${XSS}`);
  assert.deepEqual(dialogs, []);
  await context.close();
});

test("a caption with a right-to-left override turns nothing else around", async () => {
  const { context, page } = await openPage({ width: 1280, height: 800 });
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  const caption = "ab\u202Ecd";
  await relay(page, 5).locator(".edit").click();
  await page.fill("#edCaption", caption);
  await page.click("#edCaptionSave");
  const line = page.locator("#journal li", { hasText: 'relay 5 caption "ab' }).first();
  await line.waitFor();
  assert.match(await line.textContent(), /relay 5 caption "ab\\u202Ecd" \(web 127\.0\.0\.1\)$/);
  // "(web 127.0.0.1)" reads left to right, on one line.
  const [open, w, close] = await line.evaluate((li) => {
    const text = li.firstChild;
    const s = text.textContent;
    const at = (i) => {
      const r = document.createRange();
      r.setStart(text, i);
      r.setEnd(text, i + 1);
      const box = r.getBoundingClientRect();
      return [box.left, box.top];
    };
    return [at(s.lastIndexOf("(")), at(s.lastIndexOf("(") + 1), at(s.lastIndexOf(")"))];
  });
  assert.ok(open[0] < w[0] && w[0] < close[0] && open[1] === close[1], JSON.stringify([open, w, close]));
  // The caption itself keeps its characters, isolated from what is around it.
  assert.equal(await relay(page, 5).locator(".caption").textContent(), caption);
  assert.equal(await relay(page, 5).locator(".caption").evaluate((e) => getComputedStyle(e).unicodeBidi), "isolate");
  await page.fill("#edCaption", "R5");
  await page.click("#edCaptionSave");
  await page.waitForSelector('#relays li[data-relay="5"] .caption:text-is("R5")');
  await context.close();
});

test("a time that is no 24-hour HH:MM:SS shows why beside its field and sends nothing", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await relay(page, 2).locator(".edit").click();
  const sent = changesSent(page);
  await unfold(page, "edPrograms");
  await page.fill("#edStart", "25:00:00");
  await page.click("#edProgramSave");
  await page.waitForSelector("#edStartCheck:has-text('HH:MM:SS im 24-Stunden-Format')");
  await unfold(page, "edWindows");
  await page.fill("#edWinEnd", "7:5");
  await page.click("#edWindowSave");
  await page.waitForSelector("#edWinEndCheck:has-text('00:00:00 bis 23:59:59')");
  await settled(page);
  assert.deepEqual(sent, []);
  // The field is text, not the locale's clock: no AM/PM, whatever the browser.
  assert.equal(await page.locator("#edStart").getAttribute("type"), null);
  assert.equal(await page.locator("#edStart").getAttribute("placeholder"), "HH:MM:SS");
  // A count that is no whole number is named too, never sent as 0.
  await page.fill("#edWinMax", "-5");
  await page.click("#edWindowSave");
  await page.waitForSelector("#edWinMaxCheck:has-text('ganze Zahl ab 0')");
  await settled(page);
  assert.deepEqual(sent, []);
  // Put right, the message goes and the edit is sent.
  await page.fill("#edWinMax", "30");
  await page.fill("#edWinEnd", "23:59:59");
  await page.fill("#edWinStart", "07:05:00");
  await page.click("#edWindowSave");
  await page.waitForSelector("#edWindowMessage:has-text('Gespeichert')");
  assert.equal(await page.locator("#edWinEndCheck").textContent(), "");
  assert.deepEqual(sent, ["PUT /api/config/relays/2/random-windows/1"]);
  await context.close();
});

test("the location set on the page is kept and gives a sun rule its time today", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#locNow:has-text('Kein Standort')");
  const sent = changesSent(page);
  await page.fill("#locLatitude", "95");
  await page.fill("#locLongitude", "13.405");
  await page.click("#locSave");
  await page.waitForSelector("#locLatitudeCheck:has-text('von -90 bis 90')");
  await settled(page);
  assert.deepEqual(sent, []);

  const before = fs.readFileSync(path.join(dir, "quibrano.conf"), "utf8");
  await page.fill("#locLatitude", "52,52");  // a German decimal comma is taken
  await page.click("#locSave");
  await page.waitForSelector("#locNow:has-text('52.52, 13.405')");
  assert.equal(fs.readFileSync(path.join(dir, "quibrano.conf"), "utf8"),
    `${before}\n[location]\nlatitude = 52.52\nlongitude = 13.405\n`);
  assert.match(fs.readFileSync(path.join(dir, "quibrano-journal.log"), "utf8"), /location 52\.52 13\.405 \(web 127\.0\.0\.1\)/);

  // A Timer relay's editor shows its programs first, the other modes' sections folded.
  await relay(page, 4).locator(".edit").click();
  await page.selectOption("#edMode", "Timer");
  await page.waitForSelector("#edGeneralMessage:has-text('Gespeichert')");
  assert.deepEqual(await page.$$eval("#edSections > details", (all) => all.map((d) => `${d.id} ${d.open}`)),
    ["edPrograms true", "edTimer false", "edWindows false"]);
  await unfold(page, "edSun");
  await page.selectOption("#edSunStartEvent", "sunset");
  // An offset in minutes or hours and minutes, signed; the program's form goes out.
  for (const [typed, taken] of [["-30", "-00:30"], ["-0:30", "-00:30"], ["+75", "+01:15"], ["-00:30", "-00:30"],
                                ["12:00", null], ["-0:60", null], ["sunset", null]]) {
    await page.fill("#edSunStartOffset", typed);
    await page.locator("#edSunStartOffset").blur();
    if (taken) assert.equal(await page.inputValue("#edSunStartOffset"), taken, typed);
    assert.equal(await page.locator("#edSunStartOffsetCheck").textContent() !== "", taken === null, typed);
  }
  await page.fill("#edSunStartOffset", "-30");
  await page.fill("#edSunStartBefore", "22:00");
  await page.click("#edProgramSave");
  await page.waitForSelector("#edSunStartBeforeCheck:has-text('HH:MM:SS')");
  await page.fill("#edSunStartBefore", "22:00:00");
  await page.click("#edProgramSave");
  // One save for the program and its rule: once it says so, the rule shows as saved.
  await page.waitForSelector("#edProgramMessage:has-text('Gespeichert')");
  assert.deepEqual([await page.inputValue("#edSunStartEvent"), await page.inputValue("#edSunStartOffset")], ["sunset", "-00:30"]);
  await page.waitForSelector("#edStartToday:not([hidden])");
  await until("today's time beside the rule", async () =>
    /^heute \d\d:\d\d:\d\d · Sonnenuntergang -00:30, nicht nach 22:00:00$/.test(await page.locator("#edStartToday").textContent()));
  assert.equal(await page.locator("#edStart").getAttribute("readonly"), "");
  const shown = await page.inputValue("#edStart");
  const state = await page.evaluate(async () => (await fetch("/api/state")).json());
  assert.deepEqual(state.relays[3].programs_today[0].start, { time: shown, source: "sun", rule: "sunset -00:30, not after 22:00:00" });
  assert.equal(await page.locator("#edEndToday").isHidden(), true, "the end keeps its typed time");
  await context.close();
});

test("screenshots: phone and desktop, German and English", async () => {
  for (const [name, device] of [["phone", PHONE], ["desktop", DESKTOP]]) {
    const { viewport } = device;
    const { context, page } = await openPage(device);
    await page.screenshot({ path: path.join(SHOTS, `web-login-${name}.png`) });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= viewport.width, `the page is ${width} px wide in a ${viewport.width} px window`);
    await logIn(page);
    await page.waitForSelector("#journal li");
    await relay(page, 1).locator(".switch").click();
    await page.waitForSelector('#relays li[data-relay="1"] .state.on');
    await page.screenshot({ path: path.join(SHOTS, `web-${name}-de.png`), fullPage: name === "phone" });
    // The editor with a program that follows the sun, and the settings.
    await relay(page, 4).locator(".edit").click();
    await page.waitForSelector("#edStartToday:not([hidden])");
    // The editor scrolls itself into view, its title and Close clear of the pinned header.
    await still(page);
    assert.ok(await inView(page, "#editorTitle") && await inView(page, "#editorClose"), "the editor's head in view");
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, "no sideways scrolling");
    await page.screenshot({ path: path.join(SHOTS, `web-${name}-editor-de.png`) });
    await page.locator(".settings-card").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(SHOTS, `web-${name}-settings-de.png`) });
    await page.click("#language");
    await page.waitForSelector("h2:has-text('Relays')");
    await relay(page, 2).locator(".edit").click();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, "no sideways scrolling");
    await page.screenshot({ path: path.join(SHOTS, `web-${name}-en.png`), fullPage: name === "phone" });
    await page.click("#language");
    await relay(page, 1).locator(".switch").click();
    await page.waitForSelector('#relays li[data-relay="1"] .state.off');
    await context.close();
  }
});

test("each relay's plan as day bars and its time on as a 30-day chart, on a phone and a desktop, German and English", async () => {
  for (const [name, device] of [["phone", PHONE], ["desktop", DESKTOP]]) {
    const { viewport } = device;
    const { context, page } = await openPage(device);
    await logIn(page);
    await page.waitForSelector("#planList li");
    // Relay 2 on a program two to three hours from now, as the program's clock has it.
    const at = await page.evaluate(async () => {
      const now = nowLocal();
      const time = (s) => { s = ((s % 86400) + 86400) % 86400; return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`; };
      const start = time(now.second + 2 * 3600), end = time(now.second + 3 * 3600);
      await api("PUT", "/api/config/relays/2/mode", { mode: "Timer" });
      await api("PUT", "/api/config/relays/2/programs/1", { day: "Mo-So", start, end });
      await loadPlanAndHistory();
      return start;
    });
    const plan = page.locator('#planList li[data-relay="2"]');
    await plan.locator(`.plan-next:has-text("ein um")`).waitFor();
    assert.match(await plan.locator(".plan-next").textContent(), new RegExp(`^ein um (\\d{4}-\\d\\d-\\d\\d )?${at}, Zeitprogramm 1`));
    // Its hour on is drawn on today's or tomorrow's bar, and now on today's.
    assert.ok(await plan.locator("svg.daybar rect.span").count() >= 1, "an on-span");
    assert.equal(await plan.locator("svg.daybar line.now").count(), 1);
    assert.equal(await page.locator('#planList li[data-relay="1"] .plan-next').textContent(),
      "kein Plan: wird von Hand oder von einem Client geschaltet");
    const history = page.locator('#historyList li[data-relay="1"]');
    assert.equal(await history.locator("dd").count(), 4);
    assert.equal(await history.locator("svg.chart rect.bar").count(), 30);
    assert.deepEqual(await englishWords(page), []);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, "no sideways scrolling");
    await page.locator(".plan-card").screenshot({ path: path.join(SHOTS, `web-${name}-plan-de.png`) });
    await page.locator(".history-card").screenshot({ path: path.join(SHOTS, `web-${name}-history-de.png`) });
    await page.click("#language");
    await plan.locator(`.plan-next:has-text("on at")`).waitFor();
    assert.equal(await page.locator(".plan-card h2").textContent(), "Plan");
    assert.equal(await page.locator(".history-card h2").textContent(), "Time on");
    await page.locator(".plan-card").screenshot({ path: path.join(SHOTS, `web-${name}-plan-en.png`) });
    await page.locator(".history-card").screenshot({ path: path.join(SHOTS, `web-${name}-history-en.png`) });
    await page.click("#language");
    await page.evaluate(() => api("PUT", "/api/config/relays/2/mode", { mode: "Toggle" }));
    await context.close();
  }
});

test("a lost connection shows and comes back by itself", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await until("the live connection", () => page.evaluate(() => socket !== null && socket.readyState === 1));
  await page.evaluate(() => socket.close());
  await page.waitForSelector("#connection:not([hidden]):has-text('verbinde neu')");
  await page.waitForSelector("#connection[hidden]", { state: "attached" });
  // It follows the board again.
  board.stdin.write("k2 closed\n");
  await page.waitForSelector("#k2:has-text('geschlossen')");
  board.stdin.write("k2 open\n");
  await context.close();
});

test("an edited timer program is in the saved configuration", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await relay(page, 2).locator(".edit").click();
  await unfold(page, "edPrograms");
  await page.click("#edProgramTabs button:has-text('3')");
  await page.selectOption("#edDay", "Date");
  await page.waitForSelector("#edDate", { state: "visible" });
  await page.selectOption("#edDay", "Mo-Fr");
  await page.waitForSelector("#edDate", { state: "hidden" });
  await page.fill("#edStart", "");
  await page.locator("#edStart").pressSequentially("07:15:00");
  await page.fill("#edEnd", "21:45:30");
  await page.click("#edProgramSave");
  await page.waitForSelector("#edProgramMessage:has-text('Gespeichert')");
  await page.selectOption("#edMode", "Timer");
  await page.waitForSelector('#relays li[data-relay="2"] .mode:has-text("Timer")');

  // The program saves at its stop; started again it has read it back.
  await stopProgram();
  await page.waitForSelector("#connection:not([hidden])");
  // What the page shows now is old news: nothing switches on it.
  assert.deepEqual(await page.$$eval("#relays .switch", (all) => all.map((s) => s.disabled)), Array(6).fill(true));
  await startProgram();
  // The session outlives the restart: the page comes back without a login.
  await page.waitForSelector("#connection", { state: "hidden", timeout: 20000 });
  assert.equal(await page.isVisible("#login"), false);
  const config = await page.evaluate(async () => (await fetch("/api/config")).json());
  const program = config.relays[1].programs[2];
  assert.equal(config.relays[1].mode, "Timer");
  assert.deepEqual([program.day, program.start, program.end], ["Mo-Fr", "07:15:00", "21:45:30"]);
  assert.deepEqual(config.location, { latitude: 52.52, longitude: 13.405 }, "the location came back from quibrano.conf");
  await context.close();
});

test("every answer shows beside what it answers, in view, on a phone and a desktop", async () => {
  for (const device of [PHONE, DESKTOP]) {
    const { context, page } = await openPage(device);
    await logIn(page);
    await page.waitForSelector("#app:not([hidden])");
    await relay(page, 2).locator(".edit").click();
    await still(page);
    assert.ok(await inView(page, "#editorTitle") && await inView(page, "#editorClose"), "the editor's head in view");
    for (const [section, button, message] of [
      [null, "#edCaptionSave", "#edGeneralMessage"],
      ["edPrograms", "#edProgramSave", "#edProgramMessage"],
      ["edTimer", "#edTimerSave", "#edTimerMessage"],
      ["edWindows", "#edWindowSave", "#edWindowMessage"],
      [null, "#locSave", "#locMessage"],
    ]) {
      if (section) await unfold(page, section);
      // The button at the foot of the view, as a thumb finds it: what comes
      // below it is out of view until the page brings it in.
      await page.evaluate((b) => document.querySelector(b).scrollIntoView({ block: "end" }), button);
      await page.click(button);
      await page.waitForSelector(`${message}:has-text('Gespeichert')`);
      assert.ok(await inView(page, message), `${message} in view after ${button} in ${device.viewport.width} px`);
      await page.evaluate((m) => { document.querySelector(m).textContent = ""; }, message);
    }
    await context.close();
  }
});

test("a held relay says why: one its input holds has its switch off limits, one its program holds switches until the next step", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await relay(page, 5).locator(".edit").click();
  // The clock pulse is the last relay's alone: not offered here to be refused.
  assert.equal(await page.locator("#edMode option[value=ClockPulse]").isDisabled(), true);
  await page.selectOption("#edMode", "IfK2");
  await page.waitForSelector('#relays li[data-relay="5"] .held:has-text("gehalten von IF K2 – folgt dem Eingang")');
  assert.equal(await relay(page, 5).locator(".switch").isDisabled(), true);
  assert.equal(await relay(page, 5).locator(".switch").getAttribute("aria-describedby"), "held5");
  board.stdin.write("k2 closed\n");
  await page.waitForSelector('#relays li[data-relay="5"] .state.on');
  await page.locator(".relays-card").screenshot({ path: path.join(SHOTS, "web-phone-held-de.png") });
  await page.click("#language");
  await page.waitForSelector('#relays li[data-relay="5"] .held:has-text("held by IF K2 – it follows the input")');
  await page.click("#language");
  await page.selectOption("#edMode", "Toggle");
  await page.waitForSelector('#relays li[data-relay="5"] .held:empty', { state: "attached" });
  assert.equal(await relay(page, 5).locator(".switch").isDisabled(), false);
  board.stdin.write("k2 open\n");
  await relay(page, 5).locator(".switch").click();
  await page.waitForSelector('#relays li[data-relay="5"] .state.off');

  // A program that switches relay 6 on holds it until its next step, and
  // says so; its switch still switches.
  await relay(page, 6).locator(".edit").click();
  assert.equal(await page.locator("#edMode option[value=ClockPulse]").isDisabled(), false);
  await page.selectOption("#edMode", "Timer");
  await page.waitForSelector("#edGeneralMessage:has-text('Gespeichert')");
  const [start, end] = await page.evaluate(() => {
    const wall = clockBase.wallMs + (performance.now() - clockBase.receivedAt);
    const clock = (ms) => new Date(ms).toISOString().slice(11, 19);
    return [clock(wall + 15000), clock(wall + 3600000)];
  });
  await page.click("#edProgramTabs button:has-text('1')");
  await page.selectOption("#edDay", "Mo-So");
  await page.fill("#edStart", start);
  await page.fill("#edEnd", end);
  await page.click("#edProgramSave");
  await page.waitForSelector("#edProgramMessage:has-text('Gespeichert')");
  await page.waitForSelector('#relays li[data-relay="6"] .held:has-text("gehalten von Zeitprogramm 1 (Mo-So")', { timeout: 40000 });
  const sw = relay(page, 6).locator(".switch");
  assert.deepEqual([await sw.isVisible(), await sw.isEnabled(), await sw.getAttribute("class")], [true, true, "switch by-rule"]);
  await sw.click();
  await page.waitForSelector('#relays li[data-relay="6"] .state.off');
  await page.waitForSelector('#relays li[data-relay="6"] .held:empty', { state: "attached" });
  await page.selectOption("#edMode", "Toggle");
  await page.waitForSelector('#relays li[data-relay="6"] .mode:has-text("Toggle")');
  await context.close();
});

test("the German page says nothing in English, whatever holds a relay", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#journal li");
  await relay(page, 4).locator(".edit").click();
  await page.evaluate(() => { for (const d of document.querySelectorAll("#editor details")) d.open = true; });
  await page.waitForSelector("#edStartToday:not([hidden])");
  // Every cause the program names as what holds a relay.
  const causes = ["input logic (IF  K1 AND K2)", "timer program 2 (Mo-Fr, 07:00:00-22:00:00)",
    "timer program 1 (Sa, sunset -00:30 = 16:02:00), caught up", "seconds timer", "random window 3", "clock pulse"];
  assert.deepEqual(await englishWords(page, causes), []);
  await context.close();
});

test("contacts the adapter cannot read show as unknown", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#adapter:has-text('verbunden')");
  board.stdin.write("unplug\n");
  await page.waitForSelector("#adapter:has-text('nicht verbunden')");
  assert.deepEqual([await page.textContent("#k1"), await page.textContent("#k2")], ["unbekannt", "unbekannt"]);
  await page.waitForSelector("#link:has-text('fehlt')");
  assert.deepEqual(await englishWords(page), []);
  await page.screenshot({ path: path.join(SHOTS, "web-phone-unplugged-de.png") });
  board.stdin.write("replug\n");
  await page.waitForSelector("#adapter.good");
  await page.waitForSelector("#k1:has-text('offen')");
  await context.close();
});

test("a holiday is added once: labelled fields, cleared after Add, the same days joined", async () => {
  const { context, page } = await openPage(DESKTOP, "en-US");
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  if ((await page.textContent("#language")) === "English") await page.click("#language");
  const sent = changesSent(page);
  await page.getByLabel("First day").fill("2027-12-24");
  await page.getByLabel("Last day").fill("2027-12-26");
  await page.getByLabel("Relays").fill("2 1");
  await page.click("#holAdd");
  await page.waitForSelector("#holidayMessage:has-text('Saved.')");
  assert.deepEqual(await Promise.all(["#holFirst", "#holLast", "#holRelays"].map((f) => page.inputValue(f))), ["", "", ""]);
  await page.screenshot({ path: path.join(SHOTS, "web-desktop-holidays-en.png") });
  for (const [relays, said] of [["1 2", "already there"], ["3", "together with"], ["7", "1 to 6"]]) {
    await page.fill("#holFirst", "2027-12-24");
    await page.fill("#holLast", "2027-12-26");
    await page.fill("#holRelays", relays);
    await page.click("#holAdd");
    await page.waitForSelector(`.holidays-card :text("${said}")`);
  }
  await settled(page);
  assert.deepEqual(sent, ["PUT /api/config/holidays", "PUT /api/config/holidays"]);
  const config = await page.evaluate(async () => (await fetch("/api/config")).json());
  assert.deepEqual(config.holidays, [{ first: "2027-12-24", last: "2027-12-26", relays: [1, 2, 3] }]);
  await page.click("#holidays button:has-text('Remove')");
  await page.waitForSelector("#holidays li:has-text('No holidays')");
  await page.click("#language");
  await context.close();
});

test("on a phone everything that takes a tap is at least 44 by 44 px, and captions break between words", async () => {
  const { context, page } = await openPage();
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  const caption = "Außenbeleuchtung Gartenhaus Einfahrt";
  await relay(page, 6).locator(".edit").click();
  await page.fill("#edCaption", caption);
  await page.click("#edCaptionSave");
  await page.waitForSelector(`#relays li[data-relay="6"] .caption:has-text("${caption}")`);
  // A word broken across lines has a box on each.
  const broken = await relay(page, 6).locator(".caption").evaluate((e) => {
    const text = e.firstChild;
    const words = [...text.textContent.matchAll(/\S+/g)];
    return words.filter((w) => {
      const range = document.createRange();
      range.setStart(text, w.index);
      range.setEnd(text, w.index + w[0].length);
      return range.getClientRects().length > 1;
    }).map((w) => w[0]);
  });
  assert.deepEqual(broken, []);
  await page.fill("#edCaption", "R6");
  await page.click("#edCaptionSave");
  await page.waitForSelector('#relays li[data-relay="6"] .caption:text-is("R6")');
  await relay(page, 2).locator(".edit").click();
  await page.evaluate(() => {
    for (const d of document.querySelectorAll("#editor details")) d.open = true;
    for (const d of document.querySelectorAll(".sun-more")) d.hidden = false;
  });
  const small = await page.$$eval("button, input, select, summary, [role=switch]", (all) => all
    .filter((e) => e.checkVisibility())
    .map((e) => [e.id || e.className || e.textContent.trim(), e.getBoundingClientRect()])
    .filter(([, box]) => box.width < 43.5 || box.height < 43.5)
    .map(([what, box]) => `${what} ${Math.round(box.width)}x${Math.round(box.height)}`));
  assert.deepEqual(small, []);
  await context.close();
});

// Whether the program has an address of the API at all: asked logged in
// (the program answers a caller who is not with 401 before it looks), and
// with GET, which a change's address refuses with 405 rather than 404.
async function offered(address, webPort = port, password = PASSWORD) {
  const login = await fetch(`http://127.0.0.1:${webPort}/api/login`,
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ password }) });
  assert.equal(login.status, 204, `a login to ask the program at ${webPort} what it offers`);
  const cookie = (login.headers.get("set-cookie") ?? "").split(";")[0];
  return (await fetch(`http://127.0.0.1:${webPort}${address}`, { headers: { cookie } })).status !== 404;
}

// The elements a user can see among those selector finds.
const visible = (page, selector) => page.$$eval(selector, (els) => els.filter((e) => e.checkVisibility()).length);

test("a viewer sees no switch and no editor, is told it only looks, and a change it forges is refused", async (t) => {
  if (!(await offered("/api/session"))) return t.skip("GET /api/session is not in this program yet: the viewer role comes with it");
  for (const [name, device, locale, note] of [["phone", PHONE, "de-DE", "nur ansehen"], ["desktop", DESKTOP, "en-GB", "view only"]]) {
    const { context, page } = await openPage(device, locale);
    await page.evaluate((language) => localStorage.setItem("quibrano.language", language), locale.slice(0, 2));
    await page.reload();
    await page.waitForSelector("#login:not([hidden])");
    await logIn(page, VIEWER_PASSWORD);
    await page.waitForSelector("#app:not([hidden])");
    await page.waitForSelector("#relays li");
    await page.waitForSelector(`#viewOnly:has-text('${note}')`);
    assert.ok(await page.locator("#viewOnlyNote").isVisible(), "the note says why");
    for (const selector of [".switch", ".edit", "#editor", ".holiday-form", "#backupSet", "#locSave", ".holidays button"])
      assert.equal(await visible(page, selector), 0, `${name}: ${selector} shown to a viewer`);
    await page.screenshot({ path: path.join(SHOTS, `web-${name}-viewer-${locale.slice(0, 2)}.png`), fullPage: name === "phone" });
    // The page offers nothing, so a change is forged as a script on it would send it.
    const before = await boardState();
    const forged = await page.evaluate(async () => {
      const send = (method, address, body) => fetch(address, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      return [(await send("POST", "/api/relays/3", { state: "on" })).status,
              (await send("PUT", "/api/config/relays/3/caption", { caption: "gefälscht" })).status];
    });
    assert.deepEqual(forged, [403, 403]);
    assert.equal(await boardState(), before);
    assert.ok(!(await page.evaluate(() => fetch("/api/config").then((r) => r.json())))
      .relays.some((r) => r.caption === "gefälscht"), "the caption stays");
    await context.close();
  }
});

test("without a password the page shows the state read-only and offers to set one first", async (t) => {
  const own = fs.mkdtempSync(path.join(os.tmpdir(), "quibrano-nopassword-"));
  const webPort = await freePort();
  fs.writeFileSync(path.join(own, "relf.ini"),
    `quibrano.dat\r\n\r\n${await freePort()}\r\nR1\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n0\r\n`, "latin1");
  fs.writeFileSync(path.join(own, "quibrano.conf"), `[web]\nport = ${webPort}\n[ui]\nlanguage = de\n`);
  const child = spawn(path.join(BIN, "quibrano"), ["--headless"],
    { cwd: own, env: { ...process.env, QT_QPA_PLATFORM: "offscreen", DISPLAY: "" }, stdio: "ignore" });
  try {
    await until("the page", async () => {
      try {
        return (await fetch(`http://127.0.0.1:${webPort}/`)).status === 200;
      } catch (e) {
        return false;
      }
    });
    if (!(await offered("/api/session", webPort, "")))
      return t.skip("GET /api/session is not in this program yet: the page cannot tell that no password is set");
    if (!(await offered("/api/password", webPort, "")))
      return t.skip("POST /api/password is not routed in this program yet");
    for (const [name, device] of [["desktop", DESKTOP], ["phone", PHONE]]) {
      const context = await browser.newContext({ ...device, locale: "de-DE" });
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${webPort}/`);
      // A program that asks for a login first takes the empty password.
      await page.waitForSelector("#firstPassword:not([hidden]), #login:not([hidden])");
      if (await page.locator("#login").isVisible()) await logIn(page, "");
      await page.waitForSelector("#firstPassword:not([hidden])");
      await page.waitForSelector("#login", { state: "hidden" });
      await page.waitForSelector("#viewOnly:has-text('nur ansehen')");
      assert.equal(await visible(page, ".switch"), 0);
      assert.equal(await visible(page, ".edit"), 0);
      await page.screenshot({ path: path.join(SHOTS, `web-${name}-nopassword-de.png`), fullPage: name === "phone" });
      if (name === "phone") {
        await page.fill("#firstNew", "kurz");
        await page.fill("#firstAgain", "kurz");
        await page.click("#firstForm button[type=submit]");
        await page.waitForSelector("#firstNewCheck:has-text('Mindestens 8 Zeichen')");
        await page.fill("#firstNew", "Glocken läuten");
        await page.fill("#firstAgain", "Glocken läuten");
        await page.click("#firstForm button[type=submit]");
        // Then the normal page, logged in with it.
        await page.waitForSelector("#firstPassword", { state: "hidden" });
        await page.waitForSelector("#relays .switch:not([disabled])");
        assert.ok(await page.locator("#viewOnly").isHidden());
        assert.equal(fs.readFileSync(path.join(own, "relf.ini"), "utf8").split("\r\n")[1], "Glocken läuten");
      }
      await context.close();
    }
  } finally {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await ended;
  }
});

test("a backup downloads with the date in its name and restores the setup; a damaged one changes nothing and says why", async (t) => {
  if (!(await offered("/api/backup")) || !(await offered("/api/restore")))
    return t.skip("GET /api/backup and POST /api/restore are not in this program yet");
  const { context, page } = await openPage(DESKTOP);
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await page.locator("#backupSet").scrollIntoViewIfNeeded();
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#backupDownload")]);
  assert.match(download.suggestedFilename(), /^quibrano-\d{4}-\d\d-\d\d\.backup$/);
  const saved = path.join(dir, download.suggestedFilename());
  await download.saveAs(saved);
  await page.waitForSelector(`#backupMessage:has-text('${download.suggestedFilename()}')`);
  const caption = () => page.evaluate(() => fetch("/api/config").then((r) => r.json()).then((c) => c.relays[4].caption));
  const original = await caption();
  const put = (text) => page.evaluate((text) => fetch("/api/config/relays/5/caption",
    { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ caption: text }) }).then((r) => r.status), text);
  assert.equal(await put("Nach der Sicherung"), 200);

  // Cut short: refused with the program's own words, nothing changed.
  const bytes = fs.readFileSync(saved);
  const cut = path.join(dir, "halb.txt");
  fs.writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length / 2)));
  await page.setInputFiles("#restoreFile", cut);
  await page.click("#restoreSend");
  await page.waitForSelector("#backupMessage.error");
  const said = await page.textContent("#backupMessage");
  const direct = await page.evaluate(async (numbers) => (await (await fetch("/api/restore",
    { method: "POST", headers: { "Accept-Language": "de", "Content-Type": "text/plain" }, body: new Uint8Array(numbers) })).json()).error,
    [...bytes.subarray(0, Math.floor(bytes.length / 2))]);
  assert.equal(said, direct);
  assert.ok(await inView(page, "#backupMessage"), "the answer in view");
  assert.equal(await caption(), "Nach der Sicherung");

  await page.setInputFiles("#restoreFile", saved);
  await page.click("#restoreSend");
  await page.waitForSelector("#backupMessage:not(.error):has-text('Eingespielt')");
  assert.equal(await caption(), original);
  await page.screenshot({ path: path.join(SHOTS, "web-desktop-backup-de.png") });
  await context.close();
});

test("a restart of the program: the switches are off limits while it reconnects, then back without a new login", async (t) => {
  const { context, page } = await openPage(DESKTOP);
  await logIn(page);
  await page.waitForSelector("#app:not([hidden])");
  await until("the live connection", () => page.evaluate(() => live));
  await stopProgram();
  await page.waitForSelector("#connection:not([hidden])");
  assert.ok(await page.$$eval(".switch", (els) => els.length > 0 && els.every((e) => e.disabled)), "switches off limits while reconnecting");
  await page.screenshot({ path: path.join(SHOTS, "web-desktop-reconnecting-de.png") });
  await startProgram();
  const back = await until("the page back", () => page.evaluate(() => (!document.getElementById("login").hidden ? "login" : live ? "live" : null)), 60000);
  if (back === "login" && !(await offered("/api/session"))) {
    await context.close();
    return t.skip("sessions that survive a restart are not in this program yet");
  }
  assert.equal(back, "live");
  assert.ok(await page.$$eval(".switch", (els) => els.some((e) => !e.disabled)), "switches back");
  await context.close();
});

test("five wrong passwords lock the address out", async () => {
  const { context, page } = await openPage();
  for (let i = 0; i < 4; ++i) {
    await logIn(page, `falsch${i}`);
    await page.waitForSelector("#loginError:has-text('Falsches Passwort')");
    await page.evaluate(() => { document.getElementById("loginError").textContent = ""; });
  }
  await logIn(page, "falsch4");
  await page.waitForSelector("#loginError:has-text('Zu viele falsche Passwörter')");
  await page.evaluate(() => { document.getElementById("loginError").textContent = ""; });
  await logIn(page);
  await page.waitForSelector("#loginError:has-text('Zu viele falsche Passwörter')");
  const journal = fs.readFileSync(path.join(dir, "quibrano-journal.log"), "utf8");
  assert.match(journal, /127\.0\.0\.1 locked out for 60 s/);
  await context.close();
});

test("the page speaks the windows' language: --language, [ui] language and the environment", async () => {
  const cases = [
    { args: ["--language", "en"], conf: "de", lang: "de_DE.UTF-8", want: "en" },
    { args: [], conf: "system", lang: "fr_FR.UTF-8", want: "de" },
    { args: [], conf: "system", lang: "C", want: "de" },
    { args: [], conf: "system", lang: "de_DE.UTF-8", want: "de" },
    { args: [], conf: "system", lang: "en_GB.UTF-8", want: "en" },
  ];
  for (const c of cases) {
    const own = fs.mkdtempSync(path.join(os.tmpdir(), "quibrano-language-"));
    const webPort = await freePort();
    fs.writeFileSync(path.join(own, "relf.ini"),
      `quibrano.dat\r\n${PASSWORD}\r\n${await freePort()}\r\nR1\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\nK1\r\nK2\r\n0\r\n`, "latin1");
    fs.writeFileSync(path.join(own, "quibrano.conf"), `[web]\nport = ${webPort}\n[ui]\nlanguage = ${c.conf}\n`);
    const env = { ...process.env, LANG: c.lang, QT_QPA_PLATFORM: "offscreen", DISPLAY: "" };
    for (const name of ["LC_ALL", "LC_MESSAGES", "LANGUAGE"]) delete env[name];
    const child = spawn(path.join(BIN, "quibrano"), ["--headless", ...c.args], { cwd: own, env, stdio: "ignore" });
    try {
      await until("the page", async () => {
        try {
          return (await fetch(`http://127.0.0.1:${webPort}/`)).status === 200;
        } catch (e) {
          return false;
        }
      });
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${webPort}/`);
      assert.equal(await page.evaluate(() => document.documentElement.lang), c.want, `${c.args.join(" ")} LANG=${c.lang}, [ui] language = ${c.conf}`);
      await context.close();
    } finally {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
  }
});
