// How the board's web page keeps up with a run at full speed: the firmware
// under an analog ramp (a step every millisecond of virtual time, so a
// report on UART0 as fast as the line can send it), run with --web --fast.
// Prints the events a plain stream reader receives per second; then, for the
// page in chromium and for the page on a CPU slowed 20 times, the events the
// board made per wall second, how many of them the page had when the board
// was done, and how soon it had them all.
//
// Usage: node bench/web_stream.mjs BUILD_DIR   (puppeteer-core from tests/browser)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const puppeteer = createRequire(path.join(here, '../tests/browser/package.json'))('puppeteer-core');
const build = process.argv[2] || 'build';
const RAMP_S = 30;

const scratch = mkdtempSync(path.join(tmpdir(), 'vboard-web-bench-'));
const events = path.join(scratch, 'ramp.txt');
const lines = [];
for (let ms = 0; ms < RAMP_S * 1000; ms++) lines.push(`${ms}ms adc ${(((ms * 37) % 3300) / 1000).toFixed(3)}`);
writeFileSync(events, lines.join('\n') + '\n');

function startBoard(extra = []) {
  const board = spawn(path.join(build, 'vboard'),
    ['run', path.join(build, 'fw/tamrisk.elf'), '--web', '0', '--fast', '--events', events, ...extra],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const url = new Promise((resolve) => {
    let err = '';
    board.stderr.on('data', (c) => {
      err += c;
      const m = /page is at (\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
  });
  return { board, url };
}

async function status(url) {
  // One status message from a stream that starts at the end of the log.
  const response = await fetch(`${url}events?from=999999999`);
  const reader = response.body.getReader();
  let text = '';
  for (;;) {
    const { value } = await reader.read();
    text += Buffer.from(value).toString();
    const m = /event: status\ndata: (.*)\n/.exec(text);
    if (m) {
      reader.cancel();
      return JSON.parse(m[1]);
    }
  }
}

// Polls until the board is past the ramp; returns when and how many events it had made.
async function boardDone(url, start) {
  for (;;) {
    const s = await status(url);
    if (s.t_ns > (RAMP_S + 1) * 1e9) return { wall: (performance.now() - start) / 1000, events: s.events };
    await new Promise((r) => setTimeout(r, 20));
  }
}

function report(name, made, delivered) {
  const f = (x) => Math.round(x).toLocaleString('en');
  console.log(`${name}: board made ${f(made.events)} events in ${made.wall.toFixed(2)} s `
    + `(${f(made.events / made.wall)}/s); the page had ${f(delivered.atBoardDone)} of them then `
    + `(${(100 * delivered.atBoardDone / made.events).toFixed(1)}%), all ${f(delivered.events)} `
    + `${delivered.wall.toFixed(2)} s after the page had loaded (${f(delivered.events / delivered.wall)}/s delivered)`);
}

// Reads the whole stream of a run that ends by itself (--for), then closes
// it: the events delivered per second of the stream.
async function plainReader() {
  const { board, url } = startBoard(['--for', `${RAMP_S + 1}s`]);
  const base = await url;
  const start = performance.now();
  const response = await fetch(`${base}events`);
  const decoder = new TextDecoder();
  let count = 0, pending = '', made = 0;
  for await (const chunk of response.body) {
    pending += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = pending.indexOf('\n\n')) >= 0) {
      const message = pending.slice(0, end);
      pending = pending.slice(end + 2);
      const data = /^data: (.*)$/m.exec(message);
      if (!data) continue;
      if (message.startsWith('event: status')) made = JSON.parse(data[1]).events;
      else if (!message.startsWith('event:')) count += JSON.parse(data[1]).length;
    }
  }
  const wall = (performance.now() - start) / 1000;
  const f = (x) => Math.round(x).toLocaleString('en');
  console.log(`plain stream reader: ${f(count)} of the board's ${f(made)} events in ${wall.toFixed(2)} s `
    + `(${f(count / wall)}/s delivered)`);
  board.kill('SIGTERM');
}

async function inChromium(name, throttle) {
  const { board, url } = startBoard();
  const base = await url;
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'vboard-bench-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args, userDataDir });
  const page = await browser.newPage();
  if (throttle > 1) await (await page.createCDPSession()).send('Emulation.setCPUThrottlingRate', { rate: throttle });
  const start = performance.now();
  await page.goto(base);
  const loaded = performance.now();
  const shown = () => page.$eval('#events', (e) => parseInt(e.textContent, 10)).catch(() => 0);
  let made = null, atBoardDone = 0, count = 0;
  const done = boardDone(base, start).then((m) => { made = m; atBoardDone = count; });
  while (!made || count < made.events) {
    count = await shown();
    await new Promise((r) => setTimeout(r, 20));
  }
  await done;
  const wall = (performance.now() - loaded) / 1000;
  await browser.close();
  rmSync(userDataDir, { recursive: true, force: true });
  board.kill('SIGTERM');
  report(name, made, { events: count, atBoardDone, wall });
}

await plainReader();
await inChromium('page in chromium', 1);
await inChromium('page in chromium, CPU 20x slower', 20);
rmSync(scratch, { recursive: true, force: true });
