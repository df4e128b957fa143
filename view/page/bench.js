// The bench: the plotter's sheet as it is drawn, its front panel, the line and the PC's screen,
// all from the session's events (GET /events); the panel's buttons POST /panel.
"use strict";
const TOKEN = "@TOKEN@";
const ROLE = "@ROLE@";  // act: works the panel and types; watch: only shows
const NS = "http://www.w3.org/2000/svg";
const MARGIN = 200;
const COLOURS = ["#888888", "#000000", "#d01010", "#1030d0", "#108020", "#a020a0"];
const FAULTS = ["status", "count", "cut", "silent", "rrrr", "parity", "framing", "overrun", "break"];
const MAX_SCREEN = 400, MAX_WIRE = 200;
const $ = (id) => document.getElementById(id);

let field = { width: 8400, height: 5800 };
let sheets = 1;
let view = null;  // the viewBox shown: [x, y, w, h]
let screenLines = [], screenOpen = "";
const strokes = new Map(), travels = new Map();

function el(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}
const sheetTop = (sheet) => (sheet - 1) * (field.height + MARGIN);
const colour = (pen) => COLOURS[pen >= 1 && pen <= 5 ? pen : 0];

function sheetGroup(layer, sheet) {
  let g = layer.querySelector(`g.sheet[data-sheet="${sheet}"]`);
  if (!g) g = el("g", { class: "sheet", "data-sheet": sheet,
                        transform: `translate(0 ${sheetTop(sheet) + field.height}) scale(1 -1)` }, layer);
  return g;
}

function pointsText(flat, from) {
  const out = [];
  for (let i = from * 2; i + 1 < flat.length; i += 2) out.push(flat[i] + "," + flat[i + 1]);
  return out.join(" ");
}

function stroke(s) {
  const map = s.travel ? travels : strokes;
  const known = map.get(s.n);
  if (s.more && known) {
    known.setAttribute("points", known.getAttribute("points") + " " + pointsText(s.points, 1));
    return;
  }
  const attrs = { "data-n": s.n, "data-pen": s.pen, points: pointsText(s.points, 0) };
  if (!s.travel) { attrs.class = "pen" + s.pen; attrs.stroke = colour(s.pen); }
  else attrs.class = "travel";
  map.set(s.n, el("polyline", attrs, sheetGroup($(s.travel ? "travels" : "drawn"), s.sheet)));
}

// The panel's codes for a block not taken, in words.
const PANEL_CODES = { 0x01: "line error, data lost", 0x02: "framing error", 0x03: "parity error",
  0x05: "block checksum wrong", 0x06: "start of block lost", 0x07: "block incomplete",
  0x08: "block too long", 0x0A: "no such command", 0x0B: "wrong operands", 0x0C: "command syntax",
  0x0D: "wrong pen number", 0x0E: "ran onto a limit switch", 0x10: "pen change failed" };
function codeText(code) {
  if (code < 0) return "its panel code not seen";
  const hex = code.toString(16).toUpperCase().padStart(2, "0");
  return PANEL_CODES[code] ? `code ${hex}: ${PANEL_CODES[code]}` : `code ${hex}`;
}
// A block not taken: a red mark where the pen stood, legible at the whole sheet's scale; the
// blocks not taken at one spot share one mark that counts them.
function mark(m) {
  const x = m.x, y = sheetTop(m.sheet) + field.height - m.y;
  const key = `${m.sheet}:${Math.round(x)}:${Math.round(y)}`;
  const shared = $("marks").querySelector(`g.refused[data-at="${key}"]`);
  const line = `block ${m.block}: ${m.answer}, ${codeText(m.code)}`;
  if (shared) {
    const n = Number(shared.dataset.count) + 1;
    shared.dataset.count = n;
    shared.querySelector("title").textContent += "\n" + line;
    shared.querySelector("text").textContent = `${shared.dataset.answers} ×${n}`;
    return;
  }
  const g = el("g", { class: "refused", "data-block": m.block, "data-answer": m.answer,
                      "data-at": key, "data-count": 1, "data-answers": m.answer }, $("marks"));
  el("title", {}, g).textContent = line;
  el("circle", { cx: x, cy: y, r: 120 }, g);
  el("path", { d: `M${x - 85} ${y - 85}L${x + 85} ${y + 85}M${x - 85} ${y + 85}L${x + 85} ${y - 85}` }, g);
  const t = el("text", { x: x + 150, y: y - 60, stroke: "none", fill: "#e00000", "font-size": 240 }, g);
  t.textContent = m.answer;
}

function setSheets(n) {
  const fields = $("fields");
  for (let s = fields.childElementCount / 2 + 1; s <= n; ++s) {
    el("rect", { class: "field", x: 0, y: sheetTop(s), width: field.width, height: field.height,
                 fill: "white", stroke: "#cccccc", "stroke-width": 4 }, fields);
    el("text", { x: 0, y: sheetTop(s) - 40, "font-family": "monospace", "font-size": 100,
                 fill: "#888888" }, fields).textContent = "sheet " + s;
  }
  const list = $("sheets");
  for (let s = list.options.length; s <= n; ++s) list.add(new Option("sheet " + s, s));
  const following = !view || view.follow;
  sheets = n;
  if (following) showSheet(list.value === "0" ? 0 : n, true);
}

function showSheet(sheet, follow) {
  const w = field.width + 2 * MARGIN;
  if (sheet > 0) view = [-MARGIN, sheetTop(sheet) - MARGIN, w, field.height + 2 * MARGIN];
  else view = [-MARGIN, -MARGIN, w, sheets * (field.height + MARGIN) + MARGIN];
  view.follow = follow;
  applyView();
}
function applyView() { $("sheet").setAttribute("viewBox", view.slice(0, 4).join(" ")); }

function zoom(factor, cx, cy) {
  const [x, y, w, h] = view;
  if (cx === undefined) { cx = x + w / 2; cy = y + h / 2; }
  view = [cx - (cx - x) * factor, cy - (cy - y) * factor, w * factor, h * factor];
  view.follow = false;
  applyView();
}

function pen(p) {
  const sheet = sheets;
  const g = $("pen-mark");
  g.setAttribute("transform", `translate(${p.x} ${sheetTop(sheet) + field.height - p.y})`);
  g.setAttribute("stroke", colour(p.pen));
  $("pen-state").textContent =
      `pen ${p.pen || "none"} ${p.down ? "down" : "up"} at ${Math.round(p.x)} ${Math.round(p.y)}`;
}

function panel(p) {
  const set = (id, on) => $(id).classList.toggle("on", on);
  set("switch-operating", !p.manual);
  set("switch-speed", !p.low_speed);
  set("switch-power", p.power);
  $("pending").textContent = p.fault ? `a ${p.fault} fault next` : "";
}

// The screen and the wire change at the session's pace, which in a fast session is far more
// often than a page can draw: they are shown once per batch of events.
let screenDirty = false, wireLines = [], wireDirty = false;
let openTold = false;  // screenOpen came from a screen_open event, not from split text
function screenText(text) {
  if (openTold) { screenOpen = ""; openTold = false; }
  const parts = (screenOpen + text).split("\n");
  // The panel's own word on an action (done, or refused) replaces the note that it was asked.
  for (const line of parts.slice(0, -1))
    if (/^(ados|pa1175sim): plotter( \d+)?, [0-9.]+ s: /.test(line)) panelSaid(line);
  screenOpen = parts.pop();
  screenLines.push(...parts);
  if (screenLines.length > MAX_SCREEN) screenLines.splice(0, screenLines.length - MAX_SCREEN);
  screenDirty = true;
}
// The Screen is the PC's console: every line, the one being written last with the cursor
// after it, the newest in view unless the reader scrolled back.
function screenOpenText(text) {
  screenOpen = text;
  openTold = true;
  screenDirty = true;
}
function showScreen() {
  const box = $("screen");
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4 * 16;
  const done = document.createTextNode(screenLines.join("\n") + (screenLines.length ? "\n" : ""));
  const open = document.createElement("span");
  open.id = "screen-open";
  open.textContent = screenOpen;
  const cursor = document.createElement("span");
  cursor.className = "cursor";
  cursor.textContent = " ";
  box.replaceChildren(done, open, cursor);
  if (atEnd || !box.dataset.scrolled) box.scrollTop = box.scrollHeight;
}

// Keys typed on the focused Screen go to the PC as keys typed at its terminal, in order.
const KEYS = { Enter: "\r", Backspace: "\b", Escape: "\x1b" };
let typing = Promise.resolve();
function typeKey(ev) {
  if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
  const key = KEYS[ev.key] || (ev.key.length === 1 && ev.key >= " " && ev.key <= "~" ? ev.key : null);
  if (key === null) return;
  ev.preventDefault();
  if (ROLE !== "act") { $("typed").textContent = "this address only watches; it types nothing"; return; }
  typing = typing.then(() => sendKeys(key));
}
async function sendKeys(keys) {
  for (let tries = 0; tries < 20; ++tries) {
    try {
      const r = await fetch("keys?token=" + encodeURIComponent(TOKEN),
                            { method: "POST", body: keys, headers: { "Content-Type": "text/plain" } });
      if (r.status === 429) { await new Promise((done) => setTimeout(done, 100)); continue; }
      $("typed").textContent = r.ok ? "" : (await r.text()).trim();
      return;
    } catch (e) {
      $("typed").textContent = "the bench did not take the key (" + e + ")";
      return;
    }
  }
  $("typed").textContent = "the PC takes no keys now; type again in a moment";
}

function wire(line) {
  wireLines.push(line);
  if (wireLines.length > 2 * MAX_WIRE) wireLines = wireLines.slice(-MAX_WIRE);
  wireDirty = true;
}
function showWire() {
  const list = $("wire");
  wireLines = wireLines.slice(-MAX_WIRE);
  list.replaceChildren(...wireLines.map((t) => { const li = document.createElement("li"); li.textContent = t; return li; }));
  list.scrollTop = list.scrollHeight;
}

function lineState(l) {
  const list = $("line");
  list.replaceChildren(...l.lines.map((t) => { const li = document.createElement("li"); li.textContent = t; return li; }));
}

let tallies = 0;
function tally(t) {
  ++tallies;
  $("tally").dataset.count = tallies;
  const n = (k, one, many) => `${k} ${k === 1 ? one : many}`;
  $("tally").textContent =
      `${n(tallies, "tally", "tallies")}; the last: ${n(t.errors, "error", "errors")}, ${n(t.cycles, "cycle", "cycles")}`;
}

// The check: where it stands (a bar under the header) and the kit's verdict, in the words the
// terminal and the report use.
function verdict(v) {
  // The server goes with the session: the picture is saved from the page from now on.
  $("picture").hidden = true;
  $("link").textContent = "session over";
  $("link").className = "link";
  const b = $("verdict");
  b.hidden = false;
  b.className = "verdict " + v.verdict;
  b.textContent = v.text ? v.text : `${v.verdict}: ${v.errors} errors, exit status ${v.status}`;
  b.title = `exit status ${v.status}, ended: ${v.end}`;
}

// What the panel said last, in place of "asked".
let saidCount = 0;
function panelSaid(line) {
  ++saidCount;
  $("said").textContent = line.replace(/^\S+ plotter( \d+)?, /, "");
}

// The drawing kept on the page, also once the session and its server are gone: the sheet as
// shown, all of it, saved by the browser itself.
function drawingSvg() {
  const copy = $("sheet").cloneNode(true);
  const w = field.width + 2 * MARGIN, h = sheets * (field.height + MARGIN) + MARGIN;
  copy.setAttribute("viewBox", [-MARGIN, -MARGIN, w, h].join(" "));
  copy.setAttribute("width", Math.round(w / 5));
  copy.setAttribute("height", Math.round(h / 5));
  copy.removeAttribute("style");
  copy.removeAttribute("id");
  for (const p of copy.querySelectorAll("polyline")) p.setAttribute("stroke-width", p.classList.contains("travel") ? 4 : 8);
  copy.querySelector("#travels").style.display = $("travel").checked ? "" : "none";
  copy.querySelector("#pen-mark").remove();
  return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(copy);
}
function save(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
function saveSvg() { save(new Blob([drawingSvg()], { type: "image/svg+xml" }), "pa1175-drawing.svg"); }
function savePng() {
  const img = new Image();
  const url = URL.createObjectURL(new Blob([drawingSvg()], { type: "image/svg+xml" }));
  img.onload = () => {
    const canvas = document.createElement("canvas");
    canvas.width = img.width * 2; canvas.height = img.height * 2;
    const g = canvas.getContext("2d");
    g.fillStyle = "#d8d6d0"; g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    URL.revokeObjectURL(url);
    canvas.toBlob((b) => save(b, "pa1175-drawing.png"), "image/png");
  };
  img.src = url;
}

// The subtest guide's rows.
const GUIDE = {
  "1": "1: the plotter answers ready after it was switched to manual and back to computer. At the prompt, switch the plotter to manual (РУЧН), then to computer (КОМП) (Ctrl-T m, Ctrl-T c, or the page's switch), then press Enter.",
  "2": "2: the plotter rejects a block whose checksum trailer is wrong (it sends SP1 with a wrong tens digit). Answer N to the standard mode and Y to the checksum question; nothing after that.",
  "3": "3: the line keeps working block after block, and a plotter that goes off line is noticed. Switch manual, then computer, and press Enter; watch ВЫПОЛНЯЕТСЯ ТЕСТИРОВАНИЕ ЛИНИИ scroll (one line a block); end it with K, or by switching the plotter to manual: the block sent then is lost, plottest waits its whole reply time (about 77 s at 2400 baud; ados says so), prints СДЕЛАЙТЕ УСТРОЙСТВО ГОТОВЫМ К РАБОТЕ and counts 1 error.",
  "4": "4: the plotter refuses a command that does not exist (KT). Nothing.",
  "5": "5: the -X limit sensor trips: a move past the sheet's left edge is refused. At УСТАНОВИТЕ ПОНИЖЕННУЮ СКОРОСТЬ set the plotter's low speed (Ctrl-T l), then Enter.",
  "6": "6: the +X limit sensor trips (the right edge). As subtest 5.",
  "7": "7: the -Y limit sensor trips (the bottom edge). As subtest 5.",
  "8": "8: the +Y limit sensor trips (the top edge). As subtest 5.",
  "9": "9: the plotter draws a frame round the sheet (8398 by 5800 units). Nothing; judge the paper.",
  "A": "A: repeatability: squares drawn out and back by 65 blocks, part of each line drawn twice. Nothing; on the paper the lines drawn twice must lie on each other.",
  "B": "B: a matrix of lines (7 blocks). Nothing; judge the paper.",
  "C": "C: circular interpolation: circles and arcs (2 blocks). Nothing; the circles must close.",
  "D": "D: text: three lines and thirteen single characters (6 blocks). Nothing; read the characters.",
  "E": "E: the full check: 9, A, B, C and D in a row (86 blocks). Nothing; judge the paper at the end."
};
// End of the guide's rows.
// The running subtest's row of the guide, under the bar.
function guideRow(key) {
  $("guide-row").textContent = key && GUIDE[key] ? GUIDE[key] : "";
}

function progress(p) {
  const box = $("progress");
  box.hidden = false;
  box.dataset.subtest = p.subtest;
  const done = p.blocks ? Math.min(1, p.block / p.blocks) : (p.subtest ? 1 : 0);
  $("progress-bar").style.width = (done * 100).toFixed(1) + "%";
  $("progress-bar").classList.toggle("endless", p.subtest !== "" && !p.blocks);
  $("progress-text").textContent = p.text;
  if (typeof guideRow === "function") guideRow(p.subtest);
}

function snapshot(s) {
  field = { width: s.width, height: s.height };
  for (const id of ["fields", "drawn", "travels", "marks"]) $(id).replaceChildren();
  strokes.clear(); travels.clear();
  $("sheets").length = 1;
  view = null;
  setSheets(s.sheets);
  s.strokes.forEach(stroke);
  s.travels.forEach(stroke);
  s.marks.forEach(mark);
  if (s.pen) pen(s.pen);
  if (s.panel) panel(s.panel);
  if (s.line) lineState(s.line);
  wireLines = s.wire.slice(); wireDirty = true;
  screenLines = s.screen.slice(); screenOpen = ""; openTold = false;
  screenText(s.screen_open);
  openTold = true;
  $("tally").textContent = "";
  tallies = 0;
  s.tallies.forEach(tally);
  $("verdict").hidden = true;
  if (s.verdict) verdict(s.verdict);
  if (s.progress) progress(s.progress);
}

const handlers = { snapshot, stroke, mark, pen, panel, wire: (w) => wire(w.line),
                   line: lineState, screen: (s) => screenText(s.text), tally, verdict, progress,
                   screen_open: (s) => screenOpenText(s.text),
                   sheet: (s) => setSheets(s.sheets) };

function connect() {
  const source = new EventSource("events?token=" + encodeURIComponent(TOKEN));
  source.onopen = () => { $("link").textContent = "live"; $("link").className = "link live"; };
  source.onerror = () => {
    // After the verdict the program has ended; the page keeps what it showed.
    $("link").textContent = $("verdict").hidden ? "reconnecting" : "session over";
    $("link").className = "link";
  };
  source.onmessage = (m) => {
    pending.push(m.data);
    if (!flushing) { flushing = true; setTimeout(flush, 50); }
  };
}

let pending = [], flushing = false;
function flush() {
  const batch = pending;
  pending = [];
  flushing = false;
  // After a snapshot only what follows it counts.
  let from = 0;
  for (let i = batch.length - 1; i >= 0; --i)
    if (batch[i].startsWith('{"type":"snapshot"')) { from = i; break; }
  for (let i = from; i < batch.length; ++i) {
    const e = JSON.parse(batch[i]);
    const h = handlers[e.type];
    if (h) h(e);
  }
  if (screenDirty) { screenDirty = false; showScreen(); }
  if (wireDirty) { wireDirty = false; showWire(); }
}

async function act(action) {
  const before = saidCount;
  try {
    const r = await fetch("panel?token=" + encodeURIComponent(TOKEN),
                          { method: "POST", body: action, headers: { "Content-Type": "text/plain" } });
    const answer = (await r.text()).trim();
    // The panel may have spoken already; its word stands.
    if (saidCount === before || !r.ok) $("said").textContent = answer;
  } catch (e) {
    $("said").textContent = action + ": the bench did not answer (" + e + ")";
  }
}

for (const sw of document.querySelectorAll(".switch"))
  sw.addEventListener("click", () => act(sw.classList.contains("on") ? sw.dataset.off : sw.dataset.on));
for (const [i, f] of FAULTS.entries()) {
  const b = document.createElement("button");
  b.type = "button"; b.textContent = `${i + 1} ${f}`; b.dataset.action = "fault=" + f;
  $("faults").appendChild(b);
}
for (const b of document.querySelectorAll("button[data-action]"))
  b.addEventListener("click", () => act(b.dataset.action));
$("travel").addEventListener("change", () => { $("travels").style.display = $("travel").checked ? "" : "none"; });
$("travels").style.display = "none";
$("sheets").addEventListener("change", () => showSheet(Number($("sheets").value), true));
$("fit").addEventListener("click", () => showSheet(Number($("sheets").value), true));
$("zoom-in").addEventListener("click", () => zoom(0.8));
$("zoom-out").addEventListener("click", () => zoom(1.25));
const svg = $("sheet");
function toField(ev) {
  const r = svg.getBoundingClientRect();
  const s = Math.max(view[2] / r.width, view[3] / r.height);
  return [view[0] + (ev.clientX - r.left - (r.width - view[2] / s) / 2) * s,
          view[1] + (ev.clientY - r.top - (r.height - view[3] / s) / 2) * s, s];
}
svg.addEventListener("wheel", (ev) => { ev.preventDefault(); const [x, y] = toField(ev); zoom(ev.deltaY < 0 ? 0.85 : 1 / 0.85, x, y); });
let drag = null;
svg.addEventListener("pointerdown", (ev) => { drag = { x: ev.clientX, y: ev.clientY, s: toField(ev)[2] }; svg.setPointerCapture(ev.pointerId); });
svg.addEventListener("pointermove", (ev) => {
  if (!drag) return;
  view[0] -= (ev.clientX - drag.x) * drag.s; view[1] -= (ev.clientY - drag.y) * drag.s;
  drag.x = ev.clientX; drag.y = ev.clientY; view.follow = false; applyView();
});
svg.addEventListener("pointerup", () => { drag = null; });
// A real line: the sheet is the one a sound plotter draws from the blocks sent, not the
// plotter's own; beside it, each answer of the plotter unlike a sound plotter's.
let divergenceCount = 0;
const REPLAYED_TITLE = "PA1175: the sheet the recorded plotter drew";
function expectedSheet(e) {
  const kind = $("sheet-kind");
  kind.hidden = false;
  kind.textContent = e.title + ". " + e.note;
  document.title = "PA1175 bench: the expected sheet";
  // A replay of a simulator shows that simulator's own sheet: no sound plotter to differ from.
  $("divergences-box").hidden = e.title === REPLAYED_TITLE;
  document.querySelector("section.panel").hidden = true;
  showDivergenceCount();
}
function showDivergenceCount() {
  $("divergence-count").textContent = divergenceCount === 0 ? "none so far"
      : `${divergenceCount} answer${divergenceCount === 1 ? "" : "s"} unlike a sound plotter's`;
}
function divergence(d) {
  ++divergenceCount;
  const li = document.createElement("li");
  li.textContent = d.text;
  const list = $("divergences");
  list.appendChild(li);
  while (list.childElementCount > MAX_WIRE) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
  showDivergenceCount();
}
const wholeSnapshot = handlers.snapshot;
handlers.snapshot = (s) => {
  wholeSnapshot(s);
  $("divergences").replaceChildren();
  divergenceCount = 0;
  if (!s.expected) return;
  expectedSheet(s.expected);
  (s.divergences || []).forEach((text) => divergence({ text }));
  divergenceCount = s.divergence_count || divergenceCount;
  showDivergenceCount();
};
handlers.expected = expectedSheet;
// A session whose clock may stand still (the simulator's, a replay's, in real time): the page
// pauses it and lets it go on.
function clock(c) {
  $("clock-box").hidden = !c.pausable;
  const b = $("pause");
  b.dataset.paused = c.paused ? "yes" : "no";
  b.textContent = c.paused ? "go on" : "pause";
  $("clock-note").textContent = c.note;
}
handlers.clock = clock;
const snapshotBeforeClock = handlers.snapshot;
handlers.snapshot = (s) => {
  snapshotBeforeClock(s);
  if (s.clock) clock(s.clock);
};
$("pause").addEventListener("click", async () => {
  const action = $("pause").dataset.paused === "yes" ? "resume" : "pause";
  try {
    const r = await fetch("panel?token=" + encodeURIComponent(TOKEN),
                          { method: "POST", body: action, headers: { "Content-Type": "text/plain" } });
    // The session's own word (paused at, going on from) follows as its clock event.
    if (!r.ok) $("clock-note").textContent = (await r.text()).trim();
  } catch (e) {
    $("clock-note").textContent = action + ": the bench did not answer (" + e + ")";
  }
});
handlers.divergence = divergence;

$("save-svg").addEventListener("click", saveSvg);
$("save-png").addEventListener("click", savePng);
const screenBox = $("screen");
screenBox.addEventListener("keydown", typeKey);
screenBox.addEventListener("scroll", () => {
  const atEnd = screenBox.scrollTop + screenBox.clientHeight >= screenBox.scrollHeight - 4 * 16;
  if (atEnd) delete screenBox.dataset.scrolled; else screenBox.dataset.scrolled = "1";
});
// The sheet takes the height the window leaves, so the Screen's newest line is in view at
// every size without scrolling the page.
function fitSheet() {
  const svg = $("sheet");
  const sheet = svg.getBoundingClientRect();
  const end = $("screen").closest("section").getBoundingClientRect().bottom;
  const h = Math.max(140, Math.floor(window.innerHeight - sheet.top - (end - sheet.bottom) - 10));
  if (Math.abs(h - sheet.height) >= 1) svg.style.height = h + "px";
}
window.addEventListener("resize", fitSheet);
new ResizeObserver(fitSheet).observe($("progress"));
fitSheet();
// A Screen that changes size keeps its newest line in view.
new ResizeObserver(() => {
  if (!screenBox.dataset.scrolled) screenBox.scrollTop = screenBox.scrollHeight;
}).observe(screenBox);
if (ROLE !== "act") {
  document.body.classList.add("watching");
  for (const b of document.querySelectorAll(".panel button, #pause")) b.disabled = true;
}
connect();
