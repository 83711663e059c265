'use strict';
// The live page: state from /api/state, then the event stream; every change
// the person makes is a POST, refused with the part's own one-line reason.

const $ = (id) => document.getElementById(id);
const svgNS = 'http://www.w3.org/2000/svg';
const keepSeconds = 10;         // edges kept per pin, in virtual seconds
const keepEdges = 40000;        // and at most this many

const view = {
  state: null, gen: -1, baud: 115200, t: 0, source: null,
  pins: new Map(),              // name -> {role, level, mode, drive, fight, volts}
  edges: new Map(),             // name -> {t: [], l: [], busy: [[from, to]]}
  shown: new Set(),             // pins drawn in the strip
  term: null,
};

async function api(method, path, body) {
  const res = await fetch(path, { method, body, headers: body === undefined ? {} : { 'Content-Type': 'text/plain' } });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || res.statusText);
  return text ? JSON.parse(text) : {};
}

// ---- console -------------------------------------------------------------

function makeConsole() {
  const el = $('console');
  if (window.Terminal) {
    const term = new window.Terminal({ cols: 72, rows: 13, fontSize: 13, cursorBlink: true, scrollback: 2000,
                                       theme: { background: '#0d1013' } });
    term.open(el);
    term.onData((data) => api('POST', '/api/console', data).catch((e) => setLink(e.message, true)));
    return { write: (s) => term.write(s), clear: () => term.reset(), text: () => {
      const b = term.buffer.active; const lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      return lines.join('\n');
    } };
  }
  // Without the terminal widget (npm was not there at build time): plain text.
  const pre = document.createElement('pre'); pre.tabIndex = 0; el.append(pre);
  pre.addEventListener('keydown', (e) => {
    const s = e.key === 'Enter' ? '\r' : (e.key.length === 1 ? e.key : '');
    if (s) { e.preventDefault(); api('POST', '/api/console', s).catch((err) => setLink(err.message, true)); }
  });
  return { write: (s) => { pre.textContent += s.replace(/\r/g, ''); pre.scrollTop = pre.scrollHeight; },
           clear: () => { pre.textContent = ''; }, text: () => pre.textContent };
}

// ---- board drawing --------------------------------------------------------

function el(tag, attrs, text) {
  const e = document.createElementNS(svgNS, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function modulesOf(state) { return state.parts.filter((p) => p.name !== 'terminal'); }

function drawBoard(state) {
  const terminal = state.parts.find((m) => m.name === 'terminal');
  const isConsole = (p) => p.role.includes('USART2') || !!(terminal && (terminal.wires || []).some((w) => w.pin === p.name));
  const pins = state.pins.filter((p) => !isConsole(p));
  const consolePins = state.pins.filter(isConsole);
  const modules = modulesOf(state);
  const rowH = 34, top = 70;
  const h = Math.max(260, top + Math.max(pins.length, 2) * rowH + 40);
  const svg = el('svg', { viewBox: `0 0 760 ${h}`, role: 'img', 'aria-label': 'the board and its modules' });
  // The board: PCB, the MCU, the USB bridge with the console's two lines.
  svg.append(el('rect', { x: 10, y: 10, width: 360, height: h - 20, rx: 14, fill: '#0b5e4a', stroke: '#2ea043' }));
  svg.append(el('text', { x: 26, y: 36, fill: '#e6edf3', 'font-size': 15, 'font-weight': 600 },
                `NUCLEO-${state.chip.replace(/^stm32/, '').toUpperCase()}`));
  svg.append(el('rect', { x: 90, y: top + 6, width: 120, height: 96, rx: 6, fill: '#1c1f23', stroke: '#57606a' }));
  svg.append(el('text', { x: 150, y: top + 52, fill: '#c9d1d9', 'font-size': 12, 'text-anchor': 'middle' },
                state.chip.toUpperCase()));
  svg.append(el('text', { x: 150, y: top + 70, fill: '#8b949e', 'font-size': 11, 'text-anchor': 'middle' },
                state.program || 'image'));
  svg.append(el('rect', { x: 26, y: h - 84, width: 230, height: 62, rx: 5, fill: '#24292f', stroke: '#57606a' }));
  svg.append(el('text', { x: 36, y: h - 66, fill: '#c9d1d9', 'font-size': 11 }, 'USB bridge: the console'));
  consolePins.forEach((p, i) => addPad(svg, p, 48 + i * 110, h - 44, true));
  // LEDs
  state.leds.forEach((led, i) => {
    const x = 250, y = top + 20 + i * 30;
    svg.append(el('circle', { id: `led-${led.pin}`, cx: x, cy: y, r: 9, fill: '#333', stroke: '#777' }));
    svg.append(el('text', { x: x + 16, y: y + 4, fill: '#c9d1d9', 'font-size': 11 }, led.pin));
  });
  // Header pins used on the right edge, each wired to the module whose signal it carries.
  const mx = 500, mw = 240;
  const owner = (p) => modules.find((m) => (m.wires || []).some((w) => w.pin === p.name)) || modules[0];
  const boxes = new Map();
  pins.forEach((p, i) => {
    const m = owner(p);
    if (!m) return;
    const b = boxes.get(m.name) || { first: i, last: i };
    b.last = i; boxes.set(m.name, b);
  });
  for (const [name, b] of boxes) {
    const y0 = top + 30 + b.first * rowH - 40, y1 = top + 30 + b.last * rowH + 14;
    svg.append(el('rect', { x: mx, y: y0, width: mw, height: y1 - y0, rx: 8, fill: '#30363d', stroke: '#8b949e' }));
    svg.append(el('text', { x: mx + 12, y: y0 + 20, fill: '#e6edf3', 'font-size': 14, 'font-weight': 600 }, `${name} module`));
  }
  pins.forEach((p, i) => {
    const y = top + 30 + i * rowH;
    addPad(svg, p, 340, y, false);
    const m = owner(p);
    if (m) {
      const w = (m.wires || []).find((x) => x.pin === p.name);
      svg.append(el('line', { id: `wire-${p.name}`, x1: 352, y1: y, x2: mx, y2: y, stroke: '#8b949e', 'stroke-width': 3 }));
      svg.append(el('text', { x: mx + 12, y: y + 4, fill: '#c9d1d9', 'font-size': 11 },
                    w && p.role === `${m.name} ${w.signal}` ? w.signal : shortRole(p.role)));
    }
  });
  $('board').replaceChildren(svg);
  updatePins();
}

function shortRole(role) {
  const r = role.replace(/\s*\(.*$/, '').replace(/^module /, '');
  return r.length > 34 ? r.slice(0, 33) + '\u2026' : r;
}

function addPad(svg, p, x, y, below) {
  svg.append(el('rect', { id: `pad-${p.name}`, x: x - 11, y: y - 11, width: 22, height: 22, rx: 4, stroke: '#d0d7de', 'stroke-width': 1.5 }));
  svg.append(el('text', { x: below ? x + 16 : x - 16, y: y + 4, fill: '#e6edf3', 'font-size': 12,
                          'text-anchor': below ? 'start' : 'end', 'font-family': 'monospace' }, p.name));
  svg.append(el('text', { id: `dir-${p.name}`, x: below ? x + 16 : x - 16, y: y + 17, fill: '#8b949e', 'font-size': 10,
                          'text-anchor': below ? 'start' : 'end', 'font-family': 'monospace' }, ''));
}

function pinText(p) {
  if (p.fight) return 'CONTENTION';
  if (p.mode === 'analog') return `analog ${p.volts === undefined ? '' : p.volts.toFixed(3) + ' V'}`;
  const dir = p.mode === 'in' ? 'in' : p.mode.startsWith('af') ? `${p.mode} ${p.drive === 'none' ? 'in' : 'out'}` : p.mode;
  return `${dir} ${p.level ? 'high' : 'low'}`;
}

function updatePins() {
  for (const [name, p] of view.pins) {
    const pad = document.getElementById(`pad-${name}`);
    if (!pad) continue;
    const colour = p.fight ? 'var(--fight)' : p.mode === 'analog' ? '#a371f7' : p.level ? 'var(--high)' : 'var(--low)';
    pad.setAttribute('fill', colour);
    const wire = document.getElementById(`wire-${name}`);
    if (wire) wire.setAttribute('stroke', colour);
    document.getElementById(`dir-${name}`).textContent = pinText(p);
  }
  for (const led of view.state ? view.state.leds : []) {
    const c = document.getElementById(`led-${led.pin}`);
    if (c) { c.setAttribute('fill', led.lit ? '#7ee787' : '#333'); c.setAttribute('filter', led.lit ? 'drop-shadow(0 0 6px #7ee787)' : ''); }
  }
}

// ---- controls -------------------------------------------------------------

function rangeText(c) {
  if (c.range) return c.range;
  if (c.min === undefined) return c.unit ? `unit: ${c.unit}` : '';
  return `${c.min} to ${c.max}${c.unit ? ' ' + c.unit : ''}`;
}

async function setControl(part, c, value, status) {
  try {
    await api('POST', '/api/control', `${part}.${c.name}=${value}`);
    c.value = String(value);
    status.className = 'status done';
    status.textContent = `set ${value}${c.unit && c.kind !== 'detents' ? ' ' + c.unit : ''}`;
    return true;
  } catch (e) {
    status.className = 'status refused';
    status.textContent = `refused: ${e.message}`;
    return false;
  }
}

function textField(c, type) {
  const f = document.createElement('input');
  f.type = type; f.value = c.value; f.name = c.name;
  if (type === 'number') { f.step = 'any'; if (c.min !== undefined) { f.min = c.min; f.max = c.max; } }
  return f;
}

// One widget per kind; any other kind is a text field that takes what --set takes.
const widgets = {
  volts(part, c, w, status) {
    const slider = document.createElement('input');
    slider.type = 'range'; slider.min = c.min ?? 0; slider.max = c.max ?? 3.3; slider.step = 0.01; slider.value = c.value;
    slider.setAttribute('aria-label', `${part}.${c.name}`);
    const field = textField(c, 'number');
    slider.addEventListener('input', () => { field.value = slider.value; });
    slider.addEventListener('change', () => setControl(part, c, slider.value, status));
    field.addEventListener('change', async () => {
      if (await setControl(part, c, field.value, status)) slider.value = field.value;
    });
    w.append(slider, field, unit(c));
  },
  level(part, c, w, status) {
    toggle(c, w, c.value === 'high', (on) => setControl(part, c, on ? 'high' : 'low', status), 'high', 'low');
  },
  flag(part, c, w, status) {
    const words = /^(on|off)$/.test(c.value) ? ['on', 'off'] : ['true', 'false'];
    toggle(c, w, c.value === words[0], (on) => setControl(part, c, on ? words[0] : words[1], status), ...words);
  },
  detents(part, c, w, status) {
    // The encoder's shaft: drag round, or the buttons; one POST per detent.
    let turned = 0;
    const shown = document.createElement('span'); shown.className = 'value'; shown.textContent = '0 detents';
    const knob = el('svg', { class: 'knob', viewBox: '-40 -40 80 80', role: 'slider', 'aria-label': `${part}.${c.name}` });
    knob.append(el('circle', { r: 34, fill: '#2d333b', stroke: '#8b949e', 'stroke-width': 2 }));
    for (let i = 0; i < 20; i++) {
      const a = i * Math.PI / 10;
      knob.append(el('line', { x1: 30 * Math.sin(a), y1: -30 * Math.cos(a), x2: 34 * Math.sin(a), y2: -34 * Math.cos(a), stroke: '#57606a' }));
    }
    const mark = el('line', { x1: 0, y1: -8, x2: 0, y2: -28, stroke: '#f0883e', 'stroke-width': 5, 'stroke-linecap': 'round' });
    knob.append(mark);
    const turn = async (n) => {
      if (await setControl(part, c, n > 0 ? `+${n}` : `${n}`, status)) {
        turned += n;
        shown.textContent = `${turned} detents`;
        mark.setAttribute('transform', `rotate(${turned * 18})`);
      }
    };
    let last = null;
    const angle = (e) => { const r = knob.getBoundingClientRect();
      return Math.atan2(e.clientX - (r.left + r.width / 2), -(e.clientY - (r.top + r.height / 2))) * 180 / Math.PI; };
    knob.addEventListener('pointerdown', (e) => { knob.setPointerCapture(e.pointerId); last = angle(e); });
    knob.addEventListener('pointermove', (e) => {
      if (last === null) return;
      let d = angle(e) - last; if (d > 180) d -= 360; if (d < -180) d += 360;
      const n = Math.trunc(d / 18);            // 20 detents a turn
      if (n !== 0) { last += n * 18; turn(n); }
    });
    knob.addEventListener('pointerup', () => { last = null; });
    const minus = button('\u2212 1', () => turn(-1), `${part}.${c.name} -1`);
    const plus = button('+ 1', () => turn(1), `${part}.${c.name} +1`);
    w.append(minus, knob, plus, shown);
  },
  gesture(part, c, w, status) {
    // Pressed while the pointer is down on it, as the real switch under a finger.
    const b = button('push', null, `${part}.${c.name}`);
    b.className = 'push';
    let down = false;
    const press = (e) => { e.preventDefault(); if (down) return; down = true; b.classList.add('down'); b.setPointerCapture(e.pointerId); setControl(part, c, 'press', status); };
    const release = () => { if (!down) return; down = false; b.classList.remove('down'); setControl(part, c, 'release', status); };
    b.addEventListener('pointerdown', press);
    b.addEventListener('pointerup', release);
    b.addEventListener('pointercancel', release);
    w.append(b);
  },
  bit(part, c, w, status) {
    // A fault switched on for the next frame: which bit it flips, or none.
    const field = textField(c, 'number');
    field.min = 0; field.max = 39; field.value = /^\d+$/.test(c.value) ? c.value : '0';
    field.setAttribute('aria-label', `${part}.${c.name} bit`);
    toggle(c, w, c.value !== 'none', (on) => setControl(part, c, on ? field.value : 'none', status), 'on', 'none');
    w.append(field, unit(c));
  },
  colour(part, c, w, status) {
    const pick = document.createElement('input');
    pick.type = 'color'; pick.value = /^#[0-9a-fA-F]{6}$/.test(c.value) ? c.value : '#ffffff';
    pick.setAttribute('aria-label', `${part}.${c.name}`);
    pick.addEventListener('change', () => setControl(part, c, pick.value, status));
    const field = textField(c, 'text');
    field.addEventListener('change', () => setControl(part, c, field.value, status));
    w.append(pick, field);
  },
};
for (const k of ['celsius', 'percent', 'baud', 'count', 'number', 'bits', 'speed']) widgets[k] = numberWidget;
widgets.key = widgets.gesture;

function numberWidget(part, c, w, status) {
  const looksNumeric = /^-?[0-9.]+$/.test(c.value);
  const field = textField(c, looksNumeric ? 'number' : 'text');
  field.addEventListener('change', () => setControl(part, c, field.value, status));
  w.append(field, unit(c));
}

function textWidget(part, c, w, status) {
  const field = textField(c, 'text');
  field.addEventListener('change', () => setControl(part, c, field.value, status));
  w.append(field, unit(c));
}

function unit(c) { const s = document.createElement('span'); s.className = 'value'; s.textContent = c.unit; return s; }

function button(text, onClick, label) {
  const b = document.createElement('button'); b.type = 'button'; b.textContent = text;
  if (label) b.setAttribute('aria-label', label);
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function toggle(c, w, on, onChange, yes, no) {
  const l = document.createElement('label'); l.className = 'switch';
  const box = document.createElement('input'); box.type = 'checkbox'; box.checked = on; box.name = c.name;
  const s = document.createElement('span'); l.append(box, s);
  const word = document.createElement('span'); word.className = 'value'; word.textContent = on ? yes : no;
  box.addEventListener('change', async () => {
    if (await onChange(box.checked)) word.textContent = box.checked ? yes : no;
    else box.checked = !box.checked;
  });
  w.append(l, word);
}

function drawControls(state) {
  const root = $('controls');
  root.replaceChildren();
  for (const part of state.parts) {
    const fs = document.createElement('fieldset'); fs.dataset.part = part.name;
    const lg = document.createElement('legend'); lg.textContent = part.name; fs.append(lg);
    for (const c of part.controls) {
      const row = document.createElement('div'); row.className = 'control'; row.dataset.control = `${part.name}.${c.name}`;
      const name = document.createElement('div'); name.className = 'name'; name.textContent = c.name; name.title = c.help;
      const w = document.createElement('div'); w.className = 'widget';
      const meta = document.createElement('div'); meta.className = 'meta';
      meta.textContent = [rangeText(c), c.help].filter(Boolean).join(' \u00b7 '); meta.title = c.help;
      const status = document.createElement('div'); status.className = 'status';
      (widgets[c.kind] || textWidget)(part.name, c, w, status);
      row.append(name, w, meta, status);
      fs.append(row);
    }
    root.append(fs);
  }
}

// ---- logic analyser strip --------------------------------------------------

function addEdges(list) {
  for (const { pin, e, more } of list) {
    let r = view.edges.get(pin);
    if (!r) { r = { t: [], l: [], busy: [] }; view.edges.set(pin, r); }
    for (let i = 0; i < e.length; i += 2) { r.t.push(e[i]); r.l.push(e[i + 1]); }
    // Past the cap the pin toggled faster than drawn: a busy band to the batch's end.
    if (more > 0 && e.length) r.busy.push([e[e.length - 2], view.t]);
  }
}

function prune() {
  const from = view.t - keepSeconds * 1e6;
  for (const r of view.edges.values()) {
    let n = 0;
    while (n < r.t.length && (r.t[n] < from || r.t.length - n > keepEdges)) n++;
    if (n > 1) { r.t.splice(0, n - 1); r.l.splice(0, n - 1); }
    r.busy = r.busy.filter((b) => b[1] >= from);
  }
}

// 8N1 frames on an idle-high line, sampled mid-bit.
function decodeUart(r, baud, from, to) {
  const bit = 1e6 / baud, out = [];
  const levelAt = (t) => { let lo = 0, hi = r.t.length - 1, l = 1;
    while (lo <= hi) { const m = (lo + hi) >> 1; if (r.t[m] <= t) { l = r.l[m]; lo = m + 1; } else hi = m - 1; } return l; };
  for (let i = 0; i < r.t.length; i++) {
    if (r.l[i] !== 0 || r.t[i] < from - 10 * bit || r.t[i] > to) continue;
    const t0 = r.t[i];
    if (i > 0 && r.l[i - 1] === 0) continue;
    if (levelAt(t0 + bit / 2) !== 0 || levelAt(t0 + 9.5 * bit) !== 1) continue;
    let v = 0;
    for (let b = 0; b < 8; b++) v |= levelAt(t0 + (1.5 + b) * bit) << b;
    out.push({ t0, t1: t0 + 10 * bit, v });
    while (i + 1 < r.t.length && r.t[i + 1] < t0 + 9.5 * bit) i++;
  }
  return out;
}

function byteLabel(v) {
  if (v === 13) return '\\r'; if (v === 10) return '\\n';
  return v >= 32 && v < 127 ? String.fromCharCode(v) : '0x' + v.toString(16).padStart(2, '0');
}

function drawStrip() {
  const cv = $('strip'), g = cv.getContext('2d');
  const rows = [...view.shown];
  const rowH = 34, left = 70;
  const wantH = Math.max(60, rows.length * rowH + 24);
  if (cv.height !== wantH) cv.height = wantH;
  const W = cv.width, span = parseFloat($('window').value) * 1e6, to = view.t, from = to - span;
  const x = (t) => left + (W - left - 8) * (t - from) / span;
  g.fillStyle = '#0d1013'; g.fillRect(0, 0, W, cv.height);
  g.font = '11px monospace'; g.textBaseline = 'middle';
  rows.forEach((name, i) => {
    const y0 = 10 + i * rowH, hi = y0 + 4, lo = y0 + rowH - 10;
    const r = view.edges.get(name) || { t: [], l: [], busy: [] };
    const p = view.pins.get(name);
    g.fillStyle = '#c9d1d9'; g.fillText(name, 6, (hi + lo) / 2);
    g.strokeStyle = p && p.fight ? '#f85149' : '#3fb950'; g.lineWidth = 1.5; g.beginPath();
    let k = 0; while (k < r.t.length && r.t[k] <= from) k++;
    // before the first edge kept, the line was at the other level
    let level = k > 0 ? r.l[k - 1] : r.l.length ? 1 - r.l[0] : (p ? p.level : 1);
    g.moveTo(x(from), level ? hi : lo);
    for (; k < r.t.length && r.t[k] <= to; k++) {
      const xe = x(r.t[k]); g.lineTo(xe, level ? hi : lo); level = r.l[k]; g.lineTo(xe, level ? hi : lo);
    }
    g.lineTo(x(to), level ? hi : lo); g.stroke();
    g.fillStyle = 'rgba(240,136,62,.35)';
    for (const [a, b] of r.busy) if (b > from) g.fillRect(Math.max(x(a), left), hi, x(b) - Math.max(x(a), left), lo - hi);
    if (p && /USART|UART|^terminal /.test(p.role) && span <= 0.25e6) {
      g.fillStyle = '#f0883e';
      for (const f of decodeUart(r, view.baud, from, to)) {
        const xa = Math.max(x(f.t0), left), xb = x(f.t1);
        if (xb <= left) continue;
        g.strokeStyle = 'rgba(240,136,62,.6)'; g.strokeRect(xa, hi - 2, xb - xa, lo - hi + 4);
        if (xb - xa > 12 && x(f.t0) >= left) g.fillText(byteLabel(f.v), xa + 2, lo + 7);
      }
    }
  });
  g.fillStyle = '#8b949e';
  g.fillText(`${(span / 1e6).toPrecision(2)} s of virtual time up to ${($('time').textContent)}`, left, cv.height - 8);
}

function stripChoices(state) {
  const box = $('strip-pins'); box.replaceChildren();
  for (const p of state.pins) {
    const l = document.createElement('label'); const c = document.createElement('input');
    c.type = 'checkbox'; c.checked = view.shown.has(p.name); c.value = p.name;
    c.addEventListener('change', () => { if (c.checked) view.shown.add(p.name); else view.shown.delete(p.name); });
    l.append(c, ' ' + p.name); box.append(l);
  }
}

// ---- the live loop ---------------------------------------------------------

function setLink(text, down) { const l = $('link'); l.textContent = text; l.classList.toggle('down', !!down); }

function live(fields) {
  view.t = fields.t;
  $('time').textContent = `${(fields.t / 1e6).toFixed(3)} s`;
  $('time').title = fields.time;
  for (const p of fields.pins) view.pins.set(p.name, p);
  if (view.state) view.state.leds = fields.leds;
  for (const b of document.querySelectorAll('#speed [data-speed]')) b.classList.toggle('on', b.dataset.speed === fields.speed);
  $('step').disabled = fields.speed !== 'pause';
  updatePins();
}

async function resync() {
  if (view.source) { view.source.close(); view.source = null; }
  let state;
  try { state = await api('GET', '/api/state'); } catch (e) { setLink('board not answering: ' + e.message, true); setTimeout(resync, 1000); return; }
  const first = view.state === null;
  view.state = state; view.gen = state.gen; view.baud = state.baud || 115200;
  $('title').textContent = `${state.program || 'image'} on ${state.chip}`;
  document.title = `vboard: ${state.program || state.chip}`;
  if (first) for (const p of state.pins) view.shown.add(p.name);
  live(state);
  drawBoard(state); drawControls(state); stripChoices(state);
  view.term.clear(); view.term.write(state.console);
  const es = new EventSource(`/api/events?after=${state.seq}`);
  view.source = es;
  es.onopen = () => setLink('live');
  es.onmessage = (m) => {
    const ev = JSON.parse(m.data);
    live(ev);
    if (ev.console) view.term.write(ev.console);
    addEdges(ev.edges);
    if (ev.gen !== view.gen) refreshControls();
  };
  es.addEventListener('skipped', () => { setLink('caught up (updates dropped)'); resync(); });
  es.onerror = () => { setLink('disconnected: retrying', true); es.close(); if (view.source === es) { view.source = null; setTimeout(resync, 1000); } };
}

// Another tab or a script changed a control: show the values now.
async function refreshControls() {
  try {
    const state = await api('GET', '/api/state');
    view.gen = state.gen;
    for (const part of state.parts) for (const c of part.controls) {
      const row = document.querySelector(`[data-control="${part.name}.${c.name}"]`);
      if (!row) continue;
      for (const f of row.querySelectorAll('input[type=text], input[type=number], input[type=range]'))
        if (document.activeElement !== f && !(f.type !== 'text' && isNaN(Number(c.value)))) f.value = c.value;
      const box = row.querySelector('input[type=checkbox]');
      if (box) { box.checked = c.value === 'high' || c.value === 'true' || c.value === 'on';
                 row.querySelector('.widget > .value').textContent = c.value; }
    }
  } catch (e) { /* the next event tries again */ }
}

function start() {
  view.term = makeConsole();
  for (const b of document.querySelectorAll('#speed [data-speed]'))
    b.addEventListener('click', () => api('POST', '/api/speed', b.dataset.speed).catch((e) => setLink(e.message, true)));
  $('step').addEventListener('click', () => api('POST', '/api/step', '1ms').catch((e) => setLink(e.message, true)));
  setInterval(() => { prune(); drawStrip(); }, 50);
  resync();
}

start();
