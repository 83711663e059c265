// The live page in Debian's Chromium: what a person sees and does.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startBoard, cliRefusal, programs, events } = require('./board.cjs');

const artifacts = process.env.VB_ARTIFACTS || 'web-test-artifacts';
let browser;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({ executablePath: process.env.VB_CHROMIUM || '/usr/bin/chromium',
                                    args: ['--no-sandbox', '--disable-dev-shm-usage'] });
});
after(async () => { await browser.close(); });

// A board, a tab on its page, a screenshot at the end whatever happened.
async function withPage(name, program, fn, args = []) {
  const board = await startBoard(program, args);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(board.url);
    await page.locator('.xterm-rows').waitFor();
    await fn(page, board);
    assert.deepEqual(errors, [], 'the page threw');
  } finally {
    await page.screenshot({ path: path.join(artifacts, `${name}.png`) }).catch(() => {});
    await page.close();
    assert.equal(await board.stop(), 130, 'vboard did not stop as Ctrl-C says (status 130)');
  }
}

const consoleText = (page) => page.locator('.xterm-rows').innerText();

// Waits until the board has printed more than `after` lines matching re and
// the page shows the last of them; the printed ones, in order.
async function waitForLine(page, board, re, { after = 0, timeout = 10000 } = {}) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const printed = board.stdout().split(/\r?\n/).filter((l) => re.test(l));
    if (printed.length > after && (await consoleText(page)).includes(printed[printed.length - 1].trim()))
      return printed;
    await page.waitForTimeout(100);
  }
  assert.fail(`no line matching ${re} after ${after} of them; the page shows:\n${await consoleText(page)}`);
}

test('level-probe: the lines come as they are printed, and the pins show', () =>
  withPage('level-probe-lines', 'level-probe', async (page, board) => {
    const first = await waitForLine(page, board, /D:2048 +A:1\.650 +S: OFF/);
    await waitForLine(page, board, /D:2048 +A:1\.650 +S: OFF/, { after: first.length });
    assert.match(await page.locator('#dir-PA4').textContent(), /analog 1\.650 V/);
    assert.match(await page.locator('#dir-PA10').textContent(), /in high/);
    assert.match(await page.locator('#title').textContent(), /level-probe on stm32f302r8/);
    // pause holds the clock; the step button moves it 1 ms; 1x runs again
    await page.getByRole('button', { name: 'pause', exact: true }).click();
    await page.locator('#step:not([disabled])').waitFor();
    const held = await page.locator('#time').textContent();
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#time').textContent(), held);
    await page.locator('#step').click();
    const ms = (t) => Math.round(parseFloat(t) * 1000);
    await page.waitForFunction((h) => document.getElementById('time').textContent !== h, held);
    assert.equal(ms(await page.locator('#time').textContent()) - ms(held), 1);
    await page.getByRole('button', { name: '1x', exact: true }).click();
    await page.locator('#step[disabled]').waitFor();
  }));

test('level-probe: the voltage slider at 2.5 V gives about D:3102', () =>
  withPage('level-probe-slider', 'level-probe', async (page, board) => {
    await waitForLine(page, board, /D:2048/);
    const row = page.locator('[data-control="analog.voltage"]');
    assert.match(await row.locator('.meta').textContent(), /^0 to 3\.3 V/);
    await row.locator('input[type=range]').fill('2.5');
    await row.locator('.status.done').waitFor();
    const lines = await waitForLine(page, board, /D:31\d\d/);
    const d = Number(/D:(\d+)/.exec(lines[lines.length - 1])[1]);
    assert.ok(Math.abs(d - 3102) <= 3, `D:${d}`);
    assert.match(lines[lines.length - 1], /A:2\.5/);
    assert.match(await page.locator('#dir-PA4').textContent(), /2\.500 V/);
  }));

test('level-probe: the digital output switch prints ON', () =>
  withPage('level-probe-digital', 'level-probe', async (page, board) => {
    await waitForLine(page, board, /S: OFF/);
    await page.locator('[data-control="analog.digital"] .switch').click();
    await waitForLine(page, board, /S: ON/);
    assert.match(await page.locator('#dir-PA10').textContent(), /in low/);
  }));

test('typing in the console sends the bytes to the board\'s receive line', () =>
  withPage('console-typing', 'level-probe', async (page, board) => {
    await waitForLine(page, board, /D:2048/);
    const heard = events(board.port, 1500);
    await page.waitForTimeout(200);
    await page.locator('.xterm').click();
    await page.keyboard.type('hi');
    const frames = (await heard).flatMap((m) => m.edges).filter((e) => e.pin === 'PA3');
    // 'h' = 0x68 and 'i' = 0x69, 8N1: six and eight edges
    assert.equal(frames.flatMap((e) => e.e).length / 2, 14);
  }));

test('a bad value is refused with the command line\'s reason, and the board goes on', () =>
  withPage('refused-value', 'level-probe', async (page, board) => {
    const expected = cliRefusal('level-probe', 'analog.voltage=5');
    const row = page.locator('[data-control="analog.voltage"]');
    await row.locator('input[type=number]').fill('5');
    await row.locator('input[type=number]').press('Enter');
    await row.locator('.status.refused').waitFor();
    assert.equal(await row.locator('.status').textContent(), `refused: ${expected}`);
    const before = (await waitForLine(page, board, /D:2048/)).length;
    await waitForLine(page, board, /D:2048/, { after: before });
  }));

test('knob-probe: three detents up show Rot:3', () =>
  withPage('knob-probe-turn', 'knob-probe', async (page, board) => {
    await waitForLine(page, board, /Rot:0 +SW:0/);
    const plus = page.getByRole('button', { name: 'encoder.turn +1' });
    for (let i = 0; i < 3; i++) await plus.click();
    await waitForLine(page, board, /Rot:3 +SW:0/);
    assert.equal(await page.locator('[data-control="encoder.turn"] .widget > .value').textContent(), '3 detents');
  }));

test('knob-probe: dragging the knob clockwise turns it up', () =>
  withPage('knob-probe-drag', 'knob-probe', async (page, board) => {
    await waitForLine(page, board, /Rot:0/);
    const box = await page.locator('svg.knob').boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2, r = box.width / 2 - 4;
    await page.mouse.move(cx, cy - r);
    await page.mouse.down();
    for (let a = 0; a <= 60; a += 5) {   // a sixth of a turn: 3 detents of 18 degrees
      const rad = (a * Math.PI) / 180;
      await page.mouse.move(cx + r * Math.sin(rad), cy - r * Math.cos(rad));
    }
    await page.mouse.up();
    await waitForLine(page, board, /Rot:3 /);
  }));

test('knob-probe: holding the push switch past the long press raises the score', () =>
  withPage('knob-probe-hold', 'knob-probe', async (page, board) => {
    await waitForLine(page, board, /SW:0/);
    const push = page.getByRole('button', { name: 'encoder.switch' });
    const box = await push.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(1800);
    await page.mouse.up();
    const lines = await waitForLine(page, board, /SW:[1-9]/);
    const score = Number(/SW:(\d+)/.exec(lines[lines.length - 1])[1]);
    assert.ok(score >= 2, `SW:${score}: a hold scores 2 every 100 ms once recognised`);
    // released: the line is high again and the score stops rising
    await page.waitForFunction(() => /in high/.test(document.getElementById('dir-PB10').textContent));
    const n = (await waitForLine(page, board, /SW:/)).length;
    const last = (await waitForLine(page, board, /SW:/, { after: n + 2 })).slice(-2);
    assert.equal(last[0], last[1], 'the score still rises after the release');
  }));

test('climate-probe: the number fields set the reading, the switch takes the sensor away', () =>
  withPage('climate-probe-fields', 'climate-probe', async (page, board) => {
    await waitForLine(page, board, /T:25 C +H:55/);
    for (const [name, value] of [['temperature', '21'], ['humidity', '40']]) {
      const field = page.locator(`[data-control="dht11.${name}"] input`);
      await field.fill(value);
      await field.press('Enter');
    }
    const temperature = page.locator('[data-control="dht11.temperature"]');
    assert.match(await temperature.locator('.meta').textContent(), /^0 to 255/);
    assert.equal(await temperature.locator('.widget > .value').textContent(), '\u00b0C');
    const n = (await waitForLine(page, board, /T:21 C +H:40/)).length;
    await page.locator('[data-control="dht11.present"] .switch').click();
    await page.locator('[data-control="dht11.present"] .status.done').waitFor();
    await page.waitForTimeout(600);    // a read that had begun may still print
    const printed = board.stdout().length;
    await page.waitForTimeout(1500);   // three passes with nothing there
    assert.equal(board.stdout().length, printed, 'lines without a sensor');
    assert.ok(n >= 1);
  }));

test('tint-probe: the colour picker sets the scene after the white balance', () =>
  withPage('tint-probe-colour', 'tint-probe', async (page, board) => {
    await waitForLine(page, board, /R:0 +G:0 +B:0/);   // the first line, after the white balance
    await page.locator('[data-control="tcs3200.light"] input[type=color]').fill('#ff8000');
    await page.locator('[data-control="tcs3200.light"] .status.done').waitFor();
    await waitForLine(page, board, /R:255 +G:128 +B:0/, { timeout: 15000 });
  }));

test('Printf: typing y lights the four LEDs', async (t) => {
  if (!programs().includes('Printf')) {
    t.skip('no program named Printf on this vboard yet');
    return;
  }
  await withPage('printf-leds', 'Printf', async (page, board) => {
    await page.locator('.xterm').click();
    await page.keyboard.type('y');
    for (const pin of ['PA5', 'PC9', 'PC8', 'PC5'])
      await page.waitForFunction((p) => document.getElementById(`led-${p}`)?.getAttribute('fill') === '#7ee787', pin,
                                 { timeout: 5000 });
  });
});

test('two tabs watch one board, and closing one leaves the board running', async () => {
  const board = await startBoard('level-probe');
  try {
    const a = await browser.newPage(), b = await browser.newPage();
    await a.goto(board.url); await b.goto(board.url);
    await waitForLine(a, board, /D:2048/); await waitForLine(b, board, /D:2048/);
    await a.locator('[data-control="analog.voltage"] input[type=number]').fill('3.3');
    await a.locator('[data-control="analog.voltage"] input[type=number]').press('Enter');
    // the other tab hears of the change and shows the new value
    await b.waitForFunction(() => document.querySelector('[data-control="analog.voltage"] input[type=number]').value === '3.3');
    await a.close();
    await waitForLine(b, board, /D:4095/);
    await b.screenshot({ path: path.join(artifacts, 'second-tab.png') });
    await b.close();
  } finally {
    assert.equal(await board.stop(), 130);
  }
});
