// The board's page: draws the board from the run's events (GET /events,
// Server-Sent Events, in the trace's schema) and sends the user's input back
// (POST /control). Every event of the run comes in order; a page that opens
// late, or falls behind, replays them from the log, so all tabs agree.
'use strict';

const VMAX = 3.3;
const HOLD_MS = 300;  // a press held longer than this holds the key; shorter taps it
// UART0's lamp stays lit this long of the wall clock after the last byte came:
// what a person sees (at full speed the virtual time of a byte is gone in
// less than a frame; paused, the line is idle).
const LAMP_MS = 150;
const LED_X = [70, 120, 170, 220, 270, 320, 370, 420];  // LED 1 to 8, left to right

const $ = (id) => document.getElementById(id);
const svgNS = 'http://www.w3.org/2000/svg';

function svgEl(name, attrs, parent) {
  const el = document.createElementNS(svgNS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  if (parent) parent.appendChild(el);
  return el;
}

// The drawing's repeated parts.
(function drawBoard() {
  const pins = $('chip-pins');
  for (let i = 0; i < 25; i++) {
    const p = 75 + i * 5;
    svgEl('rect', { x: 190, y: p, width: 10, height: 2.5 }, pins);
    svgEl('rect', { x: 330, y: p, width: 10, height: 2.5 }, pins);
    svgEl('rect', { x: 128 + p - 3, y: 60, width: 2.5, height: 10 }, pins);
    svgEl('rect', { x: 128 + p - 3, y: 200, width: 2.5, height: 10 }, pins);
  }
  const leds = $('leds');
  LED_X.forEach((x, i) => {
    const g = svgEl('g', { id: `led${i + 1}`, class: 'led' }, leds);
    svgEl('rect', { class: 'led-body', x: x - 9, y: 240, width: 18, height: 24, rx: 5 }, g);
    const label = svgEl('text', { class: 'silk', x, y: 284 }, g);
    label.textContent = `LED${i + 1}`;
  });
  const grid = $('plot-grid');
  for (let v = 0.5; v < VMAX; v += 0.5) {
    const y = plotY(v);
    svgEl('line', { x1: 40, x2: 550, y1: y, y2: y }, grid);
  }
})();

function plotY(volts) { return 170 - (Math.min(Math.max(volts, 0), VMAX) / VMAX) * 160; }

// ---- What the events say ----

const board = {
  leds: new Array(8).fill(false),
  duties: new Array(8).fill(null),  // while PWM drives an LED: the share of the time it is lit
  keyDown: false,
  dacMv: null,
  adcVolts: 0,
  t_ns: 0,
  inputs: [],   // [t_ns, volts], the analog input's changes
  reports: [],  // [t_ns, volts], what the firmware reported on UART0
};
let status = null;
// Until the run ends: then nothing is offered that it could no longer take.
const live = () => !status || status.running;
let eventCount = 0;  // events of the run seen so far
let runId = null;
let decoder = new TextDecoder('gbk');  // GB2312 is a part of GBK
let line = '';         // UART0's text since the last line end, for the reports
let newText = '';      // UART0's text not yet on the console
let uartBytes = 0;     // UART0's bytes since the last frame
let lampTimer = null;
const REPORT = /sampled voltage is:\s*(\d+\.\d+) V/;

function uartText(text, t_ns) {
  text = text.replace(/\0/g, '').replace(/\r/g, '');
  newText += text;
  for (const ch of text) {
    if (ch !== '\n') { line += ch; continue; }
    const m = REPORT.exec(line);
    if (m) board.reports.push([t_ns, parseFloat(m[1])]);
    line = '';
  }
}

function mark(text) {
  newText += (line === '' ? '' : '\n') + `\u0001${text}\u0002\n`;
  line = '';
}

function onEvent(e) {
  board.t_ns = Math.max(board.t_ns, e.t_ns);
  switch (e.event) {
    case 'uart':
      if (e.port !== 0) break;
      uartText(decoder.decode(Uint8Array.of(e.byte), { stream: true }), e.t_ns);
      uartBytes++;
      break;
    case 'led':
      board.leds[e.led - 1] = e.on;
      board.duties[e.led - 1] = e.duty ?? null;
      break;
    case 'key': board.keyDown = e.down; break;
    case 'dac': board.dacMv = e.mv; break;
    case 'adc':
      board.adcVolts = e.volts;
      board.inputs.push([e.t_ns, e.volts]);
      break;
    case 'reset':
      uartText(decoder.decode(), e.t_ns);
      decoder = new TextDecoder('gbk');
      board.leds.fill(false);
      board.duties.fill(null);
      mark(e.cause === 'watchdog' ? `[watchdog reset at ${seconds(e.t_ns)} s]` : `[reset at ${seconds(e.t_ns)} s]`);
      break;
    case 'fault': {
      // As the run reports it on standard error.
      const bits = e.bits.length ? ` (${e.bits.join(' ')})` : '';
      const where = e.function ? ` (${e.function})` : '';
      const address = e.address === undefined ? '' : `, address ${hex(e.address)}`;
      mark(`[fault: ${e.kind}${bits} at ${hex(e.pc)}${where}${address}${e.detail ? `: ${e.detail}` : ''}]`);
      break;
    }
  }
}

// ---- The stream ----

function connect() {
  const source = new EventSource('events');
  source.onopen = () => { if (!status || status.running) setConnection('live', 'live'); };
  source.onerror = () => setConnection(status && !status.running ? 'run ended' : 'reconnecting…', '');
  source.onmessage = (m) => {
    const events = JSON.parse(m.data);
    for (const e of events) onEvent(e);
    eventCount += events.length;
    ended();
    redraw();
  };
  // The run's log keeps a bounded number of events: this page was so far
  // behind that it missed some.
  source.addEventListener('gap', (m) => {
    const lost = JSON.parse(m.data).lost;
    eventCount += lost;
    mark(`[${lost} events that came before were no longer kept]`);
    if (status) {
      board.leds = status.leds.slice();
      board.duties = status.led_duties.slice();
    }
    redraw();
  });
  source.addEventListener('status', (m) => {
    status = JSON.parse(m.data);
    // A new run on the same port: this page holds another run's events.
    if (runId !== null && status.run !== runId) location.reload();
    runId = status.run;
    ended();
    redraw();
  });
  // Once the run is over and all of it is here, the server ends the stream;
  // the browser then tries again every second, and so finds the next run on
  // this port (whose status, with a new run id, reloads the page).
  function ended() {
    if (status && !status.running && eventCount >= status.events) setConnection('run ended', '');
  }
}

function setConnection(text, cls) {
  const c = $('connection');
  c.textContent = text;
  c.className = `connection ${cls}`;
}

// ---- Drawing, once a frame at most ----

let drawPending = false;
let lastPlot = 0;
function redraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(draw);
}

function seconds(ns) { return (ns / 1e9).toFixed(6); }
function hex(word) { return `0x${(word >>> 0).toString(16).padStart(8, '0')}`; }

function draw(now) {
  drawPending = false;
  board.leds.forEach((on, i) => {
    const led = $(`led${i + 1}`);
    led.classList.toggle('on', on);
    // Dimmed as PWM lights it, a fraction of the time.
    const duty = board.duties[i];
    led.style.setProperty('--lit', on && duty !== null ? 0.3 + 0.7 * duty : 1);
  });
  $('key').classList.toggle('down', board.keyDown || pressing);
  if (uartBytes) {
    uartBytes = 0;
    $('uart-activity').classList.add('on');
    clearTimeout(lampTimer);
    lampTimer = setTimeout(() => $('uart-activity').classList.remove('on'), LAMP_MS);
  }
  $('dac-volts').textContent = board.dacMv === null ? 'off' : `${(board.dacMv / 1000).toFixed(3)} V`;
  $('adc-value').textContent = `${board.adcVolts} V`;
  $('knob-volts').textContent = `${board.adcVolts} V`;
  const turned = knobVolts ?? board.adcVolts;
  $('knob-pointer').setAttribute('transform', `rotate(${-135 + (turned / VMAX) * 270} 450 95)`);
  $('knob').setAttribute('aria-valuenow', turned);
  $('knob').setAttribute('aria-valuetext', `${turned} V`);
  if (!sliding) $('adc-slider').value = board.adcVolts;
  if (document.activeElement !== $('adc-entry')) $('adc-entry').value = board.adcVolts;

  if (status) {
    $('time').textContent = seconds(Math.max(status.t_ns, board.t_ns));
    $('ratio').textContent = status.ratio.toFixed(2);
    $('debugger').textContent = status.debugger;
    $('pause').textContent = status.paused ? 'Resume' : 'Pause';
    $('pause').classList.toggle('active', status.paused);
    for (const b of document.querySelectorAll('.speeds button'))
      b.classList.toggle('active', b.dataset.speed === status.speed);
    const ended = !live();
    for (const c of document.querySelectorAll('.controls button, .analog input, .serial-line > *')) c.disabled = ended;
    for (const c of [$('key'), $('knob')]) {
      c.setAttribute('aria-disabled', ended);
      c.tabIndex = ended ? -1 : 0;
    }
  }

  $('events').textContent = eventCount;
  if (newText) appendConsole();
  if (now - lastPlot > 250) {
    lastPlot = now;
    drawPlot();
  } else {
    redraw();  // the plot's turn comes in a later frame
  }
}

function appendConsole() {
  const c = $('console');
  const atEnd = c.scrollTop + c.clientHeight >= c.scrollHeight - 4;
  // Marks (reset, fault) between \u0001 and \u0002 stand out from the firmware's text.
  for (const [i, part] of newText.split(/[\u0001\u0002]/).entries()) {
    if (i % 2 === 1) appendSpan(c, 'mark', part);
    else appendText(c, part);
  }
  newText = '';
  if (atEnd) c.scrollTop = c.scrollHeight;
}

// The glyphs a terminal gives two cells (wcwidth's wide ones: CJK, kana,
// Hangul, fullwidth forms). No monospace font at hand makes them exactly two
// of its cells (WenQuanYi Micro Hei Mono's are 1 em to its Latin 0.6 em), so
// each is laid in a box two cells wide, and the firmware's boxes line up.
const WIDE = /([\u1100-\u115f\u2329\u232a\u2e80-\u303e\u3040-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe10-\ufe19\ufe30-\ufe6f\uff00-\uff60\uffe0-\uffe6])/;

function appendText(c, text) {
  for (const [i, piece] of text.split(WIDE).entries()) {
    if (!piece) continue;
    if (i % 2 === 1) appendSpan(c, 'wide', piece);
    else if (c.lastChild && c.lastChild.nodeType === Node.TEXT_NODE) c.lastChild.appendData(piece);
    else c.appendChild(document.createTextNode(piece));
  }
}

function appendSpan(c, className, text) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  c.appendChild(span);
}

// The analog input as a step line, the reports as dots, over the last
// PLOT_NS of virtual time.
const PLOT_NS = 10e9;
function drawPlot() {
  const t1 = Math.max(board.t_ns, status ? status.t_ns : 0, PLOT_NS);
  const t0 = t1 - PLOT_NS;
  forgetBefore(t0);
  const x = (t) => (40 + ((Math.max(t, t0) - t0) / PLOT_NS) * 510).toFixed(1);
  const points = [];
  let prev = null;
  for (const [t, v] of board.inputs) {
    if (prev !== null) points.push(`${x(t)},${plotY(prev).toFixed(1)}`);
    points.push(`${x(t)},${plotY(v).toFixed(1)}`);
    prev = v;
  }
  if (prev !== null) points.push(`${x(t1)},${plotY(prev).toFixed(1)}`);
  $('plot-input').setAttribute('points', points.join(' '));
  const dots = $('plot-reports');
  while (dots.childElementCount > board.reports.length) dots.lastChild.remove();
  board.reports.forEach(([t, v], i) => {
    const dot = dots.children[i] || svgEl('circle', { r: 3 }, dots);
    dot.setAttribute('cx', x(t));
    dot.setAttribute('cy', plotY(v).toFixed(1));
  });
  $('plot-t0').textContent = `${(t0 / 1e9).toFixed(1)} s`;
  $('plot-t1').textContent = `${(t1 / 1e9).toFixed(1)} s`;
}

// What came before the plot's window is no longer drawn, nor kept; but for
// the analog input's last level before it, where the line begins.
function forgetBefore(t0) {
  const inside = board.inputs.findIndex(([t]) => t > t0);
  board.inputs.splice(0, (inside === -1 ? board.inputs.length : inside) - 1);
  const report = board.reports.findIndex(([t]) => t >= t0);
  board.reports.splice(0, report === -1 ? board.reports.length : report);
}

// ---- Commands ----

let sending = Promise.resolve();
function send(command) {
  // One after the other, so that the board gets them in the order given.
  sending = sending.then(() => fetch('control', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(command),
  })).catch(() => {});
}

// The run as it is now, as a file to download: the board takes the snapshot
// between two of its slices and names it for the image and the moment. What
// went wrong is marked in the console.
async function save() {
  try {
    const answer = await fetch('snapshot');
    if (!answer.ok) throw new Error((await answer.text()).trim());
    const named = /filename="([^"]+)"/.exec(answer.headers.get('Content-Disposition') ?? '');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await answer.blob());
    link.download = named ? named[1] : 'snapshot.vbs';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);  // once the browser has the file
  } catch (e) {
    mark(`[save: ${e.message}]`);
    redraw();
  }
}

// The line under the console: its text, and the line ending chosen, to
// UART0's receive line.
const ENDINGS = { cr: '\r', lf: '\n', crlf: '\r\n', none: '' };
$('serial-line').addEventListener('submit', (e) => {
  e.preventDefault();
  const text = $('serial-text').value + ENDINGS[$('serial-ending').value];
  if (!live() || text === '') return;
  send({ command: 'serial', text });
  $('serial-text').value = '';
});

// The push-button: a short press taps it, a long one holds it until let go.
let pressing = false;
let holdTimer = null;
let held = false;
function pressStart() {
  if (pressing || !live()) return;
  pressing = true;
  held = false;
  holdTimer = setTimeout(() => { held = true; send({ command: 'key', down: true }); }, HOLD_MS);
  redraw();
}
function pressEnd() {
  if (!pressing) return;
  pressing = false;
  clearTimeout(holdTimer);
  send(held ? { command: 'key', down: false } : { command: 'tap' });
  redraw();
}
const key = $('key');
key.addEventListener('mousedown', (e) => { e.preventDefault(); pressStart(); });
key.addEventListener('touchstart', (e) => { e.preventDefault(); pressStart(); });
window.addEventListener('mouseup', pressEnd);
window.addEventListener('touchend', pressEnd);
// With the focus, Enter presses it as the space bar does, as it would a button.
key.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  if (!e.repeat) pressStart();
});
key.addEventListener('keyup', (e) => { if (e.key === 'Enter') pressEnd(); });
const typing = (e) => e.target instanceof HTMLInputElement;
window.addEventListener('keydown', (e) => {
  if (e.code !== 'Space' || typing(e)) return;
  e.preventDefault();
  if (!e.repeat) pressStart();
});
window.addEventListener('keyup', (e) => {
  if (e.code !== 'Space' || typing(e)) return;
  e.preventDefault();
  pressEnd();
});

// The analog input: the slider and the knob send as they move (at most every
// 50 ms, and always their last position); the entry sends what is typed, on
// Enter.
let sliding = false;
let moveTimer = null;
let moved = 0;  // the last position of what moves
function sendVolts(v) {
  if (!(v >= 0 && v <= VMAX)) return false;
  send({ command: 'adc', volts: v });
  return true;
}
function sendVoltsSoon(v) {
  moved = v;
  if (!moveTimer) moveTimer = setTimeout(() => { moveTimer = null; sendVolts(moved); }, 50);
}
function sendVoltsNow(v) {
  clearTimeout(moveTimer);
  moveTimer = null;
  sendVolts(v);
}
const slider = $('adc-slider');
slider.addEventListener('input', () => {
  sliding = true;
  sendVoltsSoon(parseFloat(slider.value));
});
slider.addEventListener('change', () => {
  sliding = false;
  sendVoltsNow(parseFloat(slider.value));
});

// The knob, dragged, points where the pointer is, over 270° from 0 V at the
// lower left to 3.3 V at the lower right, in steps of 10 mV; from the
// keyboard the arrows turn it by 100 mV, Home and End to either end. While
// it is dragged or has the focus it shows where it was turned to, not the
// board's value, which follows.
const KNOB_STEP = 0.1;
const knob = $('knob');
let knobVolts = null;
let knobDragged = false;
const clampVolts = (v) => Math.min(Math.max(v, 0), VMAX);
function knobVoltsAt(e) {
  const r = knob.querySelector('.knob-ring').getBoundingClientRect();
  const dx = e.clientX - (r.left + r.width / 2);
  const dy = e.clientY - (r.top + r.height / 2);
  const degrees = Math.atan2(dx, -dy) * 180 / Math.PI;  // clockwise from straight up
  return Math.round(clampVolts(((degrees + 135) / 270) * VMAX) * 100) / 100;
}
knob.addEventListener('pointerdown', (e) => {
  if (!live()) return;
  knob.setPointerCapture(e.pointerId);
  knob.focus();
  knobDragged = true;
  knobVolts = knobVoltsAt(e);
  sendVoltsSoon(knobVolts);
  redraw();
});
knob.addEventListener('pointermove', (e) => {
  if (!knobDragged) return;
  knobVolts = knobVoltsAt(e);
  sendVoltsSoon(knobVolts);
  redraw();
});
function knobLetGo() {
  if (!knobDragged) return;
  knobDragged = false;
  sendVoltsNow(knobVolts);
}
knob.addEventListener('pointerup', knobLetGo);
knob.addEventListener('pointercancel', knobLetGo);
knob.addEventListener('keydown', (e) => {
  const from = knobVolts ?? board.adcVolts;
  const to = { ArrowUp: from + KNOB_STEP, ArrowRight: from + KNOB_STEP, ArrowDown: from - KNOB_STEP,
    ArrowLeft: from - KNOB_STEP, Home: 0, End: VMAX }[e.key];
  if (to === undefined || !live()) return;
  e.preventDefault();
  knobVolts = Math.round(clampVolts(to) * 1e4) / 1e4;  // to the entry's 0.1 mV, without the sums' rounding
  sendVoltsSoon(knobVolts);
  redraw();
});
knob.addEventListener('blur', () => {
  knobVolts = null;
  redraw();
});
const entry = $('adc-entry');
entry.addEventListener('change', () => {
  entry.setCustomValidity(sendVolts(parseFloat(entry.value)) ? '' : 'from 0 to 3.3 V');
  entry.reportValidity();
});
entry.addEventListener('keydown', (e) => { if (e.key === 'Enter') entry.blur(); });

$('pause').addEventListener('click', () => send({ command: status && status.paused ? 'resume' : 'pause' }));
for (const b of document.querySelectorAll('.speeds button'))
  b.addEventListener('click', () => send({ command: 'speed', speed: b.dataset.speed }));
$('reset').addEventListener('click', () => send({ command: 'reset' }));
$('save').addEventListener('click', save);
$('copy').addEventListener('click', () => navigator.clipboard.writeText($('console').textContent).catch(() => {}));

connect();
