// The README's picture of the page, from a real run of knob-probe: three
// detents up, a long press, then paused and stepped until a console line
// has gone out on the wire, shown in a 2 ms window with its bytes labelled.
// Usage: node screenshot.cjs OUT.png   (VBOARD, VB_CHROMIUM as for the tests)
const { chromium } = require('playwright-core');
const { startBoard, request } = require('../tests/board.cjs');

(async () => {
  const out = process.argv[2];
  const board = await startBoard('knob-probe');
  const browser = await chromium.launch({ executablePath: process.env.VB_CHROMIUM || '/usr/bin/chromium',
                                          args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
    await page.goto(board.url);
    await page.locator('.xterm-rows').waitFor();
    await page.waitForTimeout(800);
    const plus = page.getByRole('button', { name: 'encoder.turn +1' });
    for (let i = 0; i < 3; i++) await plus.click();
    await page.waitForTimeout(600);
    const push = await page.getByRole('button', { name: 'encoder.switch' }).boundingBox();
    await page.mouse.move(push.x + push.width / 2, push.y + push.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(1300);
    await page.mouse.up();
    await page.waitForTimeout(700);
    await request(board.port, 'POST', '/api/speed', { body: 'pause' });
    await page.waitForTimeout(300);   // what was printed before the pause has come through the pipe
    const printed = board.stdout().length;
    const lineDone = () => /SW:\d+\r?\n/.test(board.stdout().slice(printed));
    for (let i = 0; i < 1000 && !lineDone(); i++)
      await request(board.port, 'POST', '/api/step', { body: '500us' });
    await page.selectOption('#window', '0.002');
    await page.waitForTimeout(500);
    await page.screenshot({ path: out });
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
    await board.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
