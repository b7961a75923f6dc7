// The board's web page in a real browser: Debian's chromium, headless, driven
// by puppeteer-core, against `vboard run FIRMWARE --web 0`, and against a
// test image that faults, run with --gdb.
//
// Environment: VBOARD and FIRMWARE (the program and the image), ARTEFACT_DIR
// (where the screenshot goes), CHROMIUM (optional: the browser; else the
// first chromium on PATH), TEST_IMAGES_DIR (optional: the test images; else
// the build's, test-images/ beside the firmware's folder).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const WAIT_MS = 60_000;  // generous: the machine may be busy
const BANNER = '欢迎光临';  // GB2312 on the wire, UTF-8 on the page

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// Runs `image` on the board with its page, and `options`. said(pattern)
// resolves with what standard error says that `pattern` matches (its first
// group); url, with the page's URL.
function startBoard(image, options = []) {
  const board = spawn(required('VBOARD'), ['run', image, '--web', '0', ...options],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const listeners = [];
  board.stderr.setEncoding('utf8');
  board.stderr.on('data', (chunk) => {
    stderr += chunk;
    for (const listen of listeners) listen();
  });
  const exited = new Promise((resolve) => board.on('exit', resolve));
  const said = (pattern) => new Promise((resolve, reject) => {
    const look = () => {
      const m = pattern.exec(stderr);
      if (m) resolve(m[1]);
    };
    listeners.push(look);
    look();
    exited.then((code) => reject(new Error(`vboard ended (${code}) before it said ${pattern}: ${stderr}`)));
  });
  return { board, said, url: said(/page is at (http:\/\/127\.0\.0\.1:\d+\/)/) };
}

function testImage(name) {
  const dir = process.env.TEST_IMAGES_DIR ?? path.join(path.dirname(path.dirname(required('FIRMWARE'))), 'test-images');
  return path.join(dir, `${name}.elf`);
}

const consoleText = (page) => page.$eval('#console', (c) => c.textContent);
const count = (text, part) => text.split(part).length - 1;

async function waitForConsole(page, predicate, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const text = await consoleText(page);
    if (predicate(text)) return text;
    if (Date.now() > deadline) assert.fail(`the console never showed ${what}; it has:\n${text}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// What `find` finds (or resolves with), once it does.
async function until(find, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const found = await find();
    if (found) return found;
    if (Date.now() > deadline) assert.fail(`there was never ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function litLeds(page) {
  return page.$$eval('#leds .led', (leds) => leds.filter((l) => l.classList.contains('on')).map((l) => l.id));
}

// Waits until the element at `selector` shows `text`.
async function shows(page, selector, text) {
  await page.waitForFunction((s, t) => document.querySelector(s).textContent === t, { timeout: WAIT_MS }, selector, text)
    .catch(async () => assert.fail(`${selector} never showed "${text}"; it shows "${await page.$eval(selector,
      (e) => e.textContent)}"`));
}

// The virtual time the page shows, in seconds.
async function shownTime(page) {
  return parseFloat(await page.$eval('#time', (t) => t.textContent));
}

let browser, userDataDir;

before(async () => {
  userDataDir = mkdtempSync(path.join(tmpdir(), 'vboard-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, userDataDir });
});

after(async () => {
  await browser?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

// A new tab on the page at `url`, `listen` being given it before it loads.
async function openPage(url, listen = () => {}) {
  const page = await browser.newPage();
  listen(page);
  await page.setViewport({ width: 1280, height: 860 });
  await page.goto(url);
  return page;
}

async function screenshot(page, name) {
  if (!page || !process.env.ARTEFACT_DIR) return;
  mkdirSync(process.env.ARTEFACT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(process.env.ARTEFACT_DIR, name) });
}

describe('the board in a browser', () => {
  let board, page;
  const policyBroken = [];  // what the page's Content-Security-Policy refused it

  before(async () => {
    const started = startBoard(required('FIRMWARE'));
    board = started.board;
    page = await openPage(await started.url, (p) => p.on('console', (m) => {
      if (m.text().includes('Content Security Policy')) policyBroken.push(m.text());
    }));
  });

  after(async () => {
    await screenshot(page, 'page.png');
    board?.kill('SIGTERM');
  });

  test('the banner appears in the console, GB2312 as UTF-8', async () => {
    const text = await waitForConsole(page, (t) => t.includes('www.korvalendrasim.com'), 'the banner');
    assert.ok(text.includes(BANNER), text);
  });

  // The banner is a box of 46 cells a row, its CJK glyphs two cells each.
  test('the page has its icon', async () => {
    const icon = await page.evaluate(async () => {
      const answer = await fetch(document.querySelector('link[rel=icon]').href);
      return [answer.status, answer.headers.get('Content-Type')];
    });
    assert.deepEqual(icon, [200, 'image/svg+xml']);
  });

  test('the banner\'s rows line up', async () => {
    const widths = await page.$eval('#console', (c) => {
      const nodes = [];
      const walk = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) nodes.push(node);
      // The text node and offset of the console's `i`th character, or of the
      // end of the one before when `end`.
      const place = (i, end) => {
        for (const node of nodes) {
          if (i < node.data.length || (end && i === node.data.length)) return [node, i];
          i -= node.data.length;
        }
        return [c, c.childNodes.length];
      };
      const text = nodes.map((node) => node.data).join('');
      let at = text.indexOf('*'.repeat(46));
      if (at < 0) return [];
      return text.slice(at).split('\n').slice(0, 7).map((row) => {
        const range = document.createRange();
        range.setStart(...place(at, false));
        range.setEnd(...place(at + row.length, true));
        at += row.length + 1;
        return range.getBoundingClientRect().width;
      });
    });
    assert.equal(widths.length, 7, `rows: ${widths}`);
    for (const w of widths) assert.ok(Math.abs(w - widths[0]) < 0.5, `row widths: ${widths.join(', ')}`);
  });

  test('the UART lamp lights while bytes come, and goes dark once the line is idle', async () => {
    const lampDark = () => !document.querySelector('#uart-activity').classList.contains('on');
    await page.waitForFunction(lampDark, { timeout: WAIT_MS });  // after the banner
    await page.evaluate(() => {
      const lamp = document.querySelector('#uart-activity');
      window.lampLit = false;
      new MutationObserver(() => { window.lampLit ||= lamp.classList.contains('on'); })
        .observe(lamp, { attributes: true });
    });
    await page.click('#adc-entry', { clickCount: 3 });
    await page.type('#adc-entry', '0.5');
    await page.keyboard.press('Enter');
    await waitForConsole(page, (t) => t.includes('sampled voltage is'), 'a report');
    assert.ok(await page.evaluate(() => window.lampLit), 'the lamp never lit');
    await page.waitForFunction(lampDark, { timeout: WAIT_MS });
  });

  // Off a terminal the run is as fast as it can be until a page is open; at
  // 1x it cannot get far ahead of the wall clock.
  test('while the page is open the run keeps to the wall clock', async () => {
    await page.waitForFunction(() => {
      const ratio = parseFloat(document.querySelector('#ratio').textContent);
      return ratio > 0 && ratio <= 2;
    }, { timeout: WAIT_MS });
  });

  test('a click on the button shows "Led 1 On!" and lights LED 1', async () => {
    await page.click('#key');
    await waitForConsole(page, (t) => t.includes('Led 1 On!'), '"Led 1 On!"');
    await page.waitForFunction(() => document.querySelectorAll('#leds .led.on').length === 1, { timeout: WAIT_MS });
    assert.deepEqual(await litLeds(page), ['led1']);
  });

  test('eight more clicks light LEDs 2 to 8, then turn all off', async () => {
    for (let n = 2; n <= 8; n++) {
      await page.click('#key');
      await waitForConsole(page, (t) => t.includes(`Led ${n} On!`), `"Led ${n} On!"`);
    }
    await page.waitForFunction(() => document.querySelectorAll('#leds .led.on').length === 8, { timeout: WAIT_MS });
    await page.click('#key');
    await waitForConsole(page, (t) => t.includes('Led all Off!'), '"Led all Off!"');
    await page.waitForFunction(() => document.querySelectorAll('#leds .led.on').length === 0, { timeout: WAIT_MS });
  });

  test('holding the space bar holds the key: the LED comes on while it is held', async () => {
    await page.keyboard.down('Space');
    await waitForConsole(page, (t) => t.includes('Led 1 On!\n', t.indexOf('Led all Off!')), '"Led 1 On!" again');
    assert.deepEqual(await litLeds(page), ['led1']);
    await page.keyboard.up('Space');
    await page.waitForFunction(() => !document.querySelector('#key').classList.contains('down'), { timeout: WAIT_MS });
  });

  // 1.234 V itself reads as ADC code 1531, reported as 1.233 V; 1.2345 V is
  // code 1532, 1.234 V whether the converter truncates or rounds.
  test('typing 1.2345 V into the analog input shows the report "1.234 V"', async () => {
    await page.click('#adc-entry', { clickCount: 3 });
    await page.type('#adc-entry', '1.2345');
    await page.keyboard.press('Enter');
    await waitForConsole(page, (t) => t.includes('1.234 V'), 'the report "1.234 V"');
    assert.equal(await page.$eval('#adc-value', (v) => v.textContent), '1.2345 V');
    await page.waitForFunction(() => document.querySelectorAll('#plot-reports circle').length > 0, { timeout: WAIT_MS });
  });

  test('the knob turns from the keyboard, from 0 to 3.3 V and no further', async () => {
    await page.$eval('#knob', (knob) => knob.focus());
    await page.keyboard.press('Home');
    await shows(page, '#adc-value', '0 V');
    for (const key of ['ArrowDown', 'ArrowUp', 'ArrowUp']) await page.keyboard.press(key);
    await shows(page, '#adc-value', '0.2 V');
    for (const key of ['End', 'ArrowRight', 'ArrowLeft']) await page.keyboard.press(key);
    await shows(page, '#adc-value', '3.2 V');
  });

  // 0 V at the lower left, 3.3 V at the lower right: pointing right is
  // three quarters of the way round, 2.75 V.
  test('the knob turns when dragged, to where the pointer points', async () => {
    const ring = await (await page.$('#knob .knob-ring')).boundingBox();
    const x = ring.x + ring.width / 2;
    const y = ring.y + ring.height / 2;
    await page.mouse.move(x, y - ring.height / 4);
    await page.mouse.down();
    await page.mouse.move(x - 150, y + 150, { steps: 4 });
    await page.mouse.move(x + 150, y, { steps: 4 });
    await page.mouse.up();
    await shows(page, '#adc-value', '2.75 V');
  });

  // The analog input was last turned to 2.75 V: once every change is older
  // than the plot's 10 s, the line is that level from edge to edge.
  test('the plot shows its window of time alone, what is older scrolled out', async () => {
    const changed = await shownTime(page);
    await page.click('#speed-max');
    await page.waitForFunction((t) => parseFloat(document.querySelector('#plot-t0').textContent) > t,
      { timeout: WAIT_MS }, changed + 1);
    await page.click('#speed-1x');
    const points = await page.$eval('#plot-input', (line) => line.getAttribute('points'));
    assert.equal(points, '40.0,36.7 550.0,36.7');  // 2.75 V of 3.3 V on the 160 px above y = 170
  });

  test('pause stops the virtual time, resume lets it go on', async () => {
    await page.click('#pause');
    await page.waitForFunction(() => document.querySelector('#pause').textContent === 'Resume', { timeout: WAIT_MS });
    const paused = await shownTime(page);
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(await shownTime(page), paused);
    await page.click('#pause');
    await page.waitForFunction((t) => parseFloat(document.querySelector('#time').textContent) > t,
      { timeout: WAIT_MS }, paused);
  });

  test('a second tab sees the same console', async () => {
    const first = await consoleText(page);
    const second = await browser.newPage();
    await second.goto(page.url());
    const seen = await waitForConsole(second, (t) => t.startsWith(first), 'the first tab\'s text');
    assert.ok(seen.includes('Led all Off!'));
    await second.close();
  });

  test('reset starts the banner again and turns the LEDs off', async () => {
    assert.notDeepEqual(await litLeds(page), []);  // LED 1, from the held key
    await page.click('#reset');
    const text = await waitForConsole(page, (t) => count(t, 'www.korvalendrasim.com') === 2, 'a second banner');
    assert.ok(text.includes('[reset at '), text);
    assert.deepEqual(await litLeds(page), []);
  });

  // Each tap holds the key 50 ms; clicks that come faster wait their turn.
  test('three clicks faster than a tap are three presses', async () => {
    const border = '*'.repeat(46);  // the banner's first and last row
    await waitForConsole(page, (t) => count(t, border) === 4, 'the whole banner after reset');
    for (let i = 0; i < 3; i++) await page.click('#key');
    await waitForConsole(page, (t) => t.includes('Led 3 On!', t.lastIndexOf('www.korvalendrasim.com')), '"Led 3 On!"');
  });

  test('Enter presses the key when it has the focus', async () => {
    await page.$eval('#key', (key) => key.focus());
    await page.keyboard.press('Enter');
    await waitForConsole(page, (t) => t.includes('Led 4 On!', t.lastIndexOf('www.korvalendrasim.com')), '"Led 4 On!"');
  });

  // Laid unseen under another page, the board's would take the clicks meant
  // for that page.
  test('no other page can frame the board\'s page', async () => {
    const framing = await browser.newPage();
    await framing.setContent(`<iframe src="${page.url()}"></iframe>`);
    const [frame] = framing.mainFrame().childFrames();
    assert.equal(await frame.evaluate(() => document.querySelector('#key')), null);
    await framing.close();
  });

  // Two hidden frames of the event stream on another site counted as pages
  // watching, and set the run's pace.
  test('another site\'s page can neither watch the run nor drive it', async () => {
    const elsewhere = await browser.newPage();
    const answers = [];
    elsewhere.on('response', (r) => answers.push(r));
    const answer = (path) => until(() => answers.find((r) => new URL(r.url()).pathname === path), `an answer to ${path}`);
    await elsewhere.setContent(`<iframe src="${page.url()}events"></iframe>`);
    await elsewhere.evaluate((control) => fetch(control, { method: 'POST', mode: 'no-cors', body: '{"command":"reset"}' })
      .catch(() => {}), `${page.url()}control`);
    assert.equal((await answer('/events')).status(), 403);
    assert.equal((await answer('/control')).status(), 403);
    await elsewhere.close();
  });

  test('the save button downloads a snapshot of the run, named for the image and the moment', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'vboard-save-'));
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
    await page.click('#save');
    // Chromium writes the file under another name and gives it its own once whole.
    const file = await until(() => readdirSync(dir).find((f) => f.endsWith('.vbs')), 'a downloaded snapshot');
    const image = path.basename(required('FIRMWARE'), '.elf');
    assert.match(file, new RegExp(`^${image}-at-[0-9]+(\\.[0-9]+)?s\\.vbs$`));
    assert.equal(readFileSync(path.join(dir, file)).subarray(0, 16).toString(), 'vboard snapshot\n');
    await cdp.detach();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the page keeps to its own policy: its own files, nothing inline', () => {
    assert.deepEqual(policyBroken, []);
  });
});

// The firmware reads where no memory answers (fault_site+0x4 reads
// 0x30000000), once GDB lets it run.
describe('a board that faults, with GDB', () => {
  let started, page, gdb;

  before(async () => {
    started = startBoard(testImage('fault_unmapped_enabled'), ['--gdb', '0']);
    page = await openPage(await started.url);
  });

  after(async () => {
    await screenshot(page, 'page-fault.png');
    gdb?.destroy();
    started?.board.kill('SIGTERM');
  });

  test('the page says when the run waits for GDB, and when GDB holds the core', async () => {
    await shows(page, '#debugger', 'waiting for GDB');
    const port = Number(await started.said(/waiting for GDB on port (\d+)/));
    gdb = connect(port, '127.0.0.1');
    gdb.on('data', () => {});  // the stub's replies, which no test reads
    await shows(page, '#debugger', 'GDB holds the core');
  });

  test('the fault\'s mark says where it was and what it read', async () => {
    gdb.write('$c#63');  // continue
    const text = await waitForConsole(page, (t) => t.includes('[fault: '), 'the fault');
    const where = /\[fault: busfault \(PRECISERR BFARVALID\) at 0x[0-9a-f]{8} \(fault_site\+0x4\), address 0x30000000: /;
    assert.match(text, where);
  });

  // GDB gone, the faulted run ends.
  test('once the run has ended its controls are off, and send nothing', async () => {
    gdb.destroy();
    await shows(page, '#connection', 'run ended');
    const on = () => [
      ...[...document.querySelectorAll('.controls button, .analog input, .serial-line > *')]
        .filter((c) => !c.disabled).map((c) => c.id),
      ...['key', 'knob'].filter((id) => document.getElementById(id).getAttribute('aria-disabled') !== 'true'),
    ];
    await until(async () => (await page.evaluate(on)).length === 0, 'every control off');
    await page.evaluate(() => {
      window.sent = 0;
      const fetch = window.fetch;
      window.fetch = (...request) => { window.sent++; return fetch(...request); };
    });
    await page.click('#key');
    await page.keyboard.press('Space');
    await page.$eval('#knob', (knob) => knob.focus());
    await page.keyboard.press('End');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));  // past the knob's 50 ms between sends
    assert.equal(await page.evaluate(() => window.sent), 0);
  });
});

// The echo image sends back whatever UART0 receives.
describe('the page\'s input line, with the echo image', () => {
  let started, page, dir;

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'vboard-echo-'));
    started = startBoard(testImage('echo'), ['--trace', path.join(dir, 'trace.jsonl')]);
    page = await openPage(await started.url);
  });

  after(async () => {
    await screenshot(page, 'page-echo.png');
    started?.board.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the line under the console sends its text and the ending chosen to UART0', async () => {
    await page.click('#serial-text');
    await page.keyboard.type('hi there');
    await page.keyboard.press('Enter');
    await until(async () => (await page.$eval('#serial-text', (t) => t.value)) === '', 'the line emptied once sent');
    await page.select('#serial-ending', 'lf');
    await page.type('#serial-text', 'again');
    await page.click('#serial-send');
    const text = await waitForConsole(page, (t) => t.includes('again\n'), 'the second line echoed');
    assert.ok(text.endsWith('hi thereagain\n'), JSON.stringify(text.slice(-80)));  // the console takes the CR
    // The bytes the image sent back, as the trace has them: CR, then LF as chosen.
    const echoed = () => readFileSync(path.join(dir, 'trace.jsonl'), 'utf8').split('\n')
      .filter((l) => l.includes('"uart"')).map((l) => String.fromCharCode(JSON.parse(l).byte)).join('');
    await until(async () => echoed().length >= 'hi there\ragain\n'.length, 'the trace written');
    assert.equal(echoed(), 'hi there\ragain\n');
  });
});
