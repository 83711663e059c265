// The page's HTTP API as a script or another site would meet it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { startBoard, cliRefusal, request, events } = require('./board.cjs');

let board;
before(async () => { board = await startBoard('level-probe'); });
after(async () => { assert.equal(await board.stop(), 130); });

const get = (path, headers) => request(board.port, 'GET', path, { headers });
const post = (path, body, headers) => request(board.port, 'POST', path, { body, headers });
const state = async () => JSON.parse((await get('/api/state')).text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const listen = (ms, after) => events(board.port, ms, after);

test('only this address answers: other Host names are refused', async () => {
  const port = board.port;
  const cases = [
    [`127.0.0.1:${port}`, 200], [`localhost:${port}`, 200],
    [`evil.example:${port}`, 403], [`127.0.0.1.evil.example:${port}`, 403], [`127.0.0.1:${port + 1}`, 403],
  ];
  for (const [host, status] of cases) {
    const res = await get('/api/state', { Host: host });
    assert.equal(res.status, status, `Host: ${host}`);
    if (status === 403) assert.match(res.text, /is not this board's address\n$/);
  }
  // HTTP/1.0 without any Host header
  const raw = await new Promise((resolve) => {
    let text = '';
    const c = net.connect(port, '127.0.0.1', () => c.write('GET /api/state HTTP/1.0\r\n\r\n'));
    c.on('data', (d) => { text += d; });
    c.on('end', () => resolve(text));
  });
  assert.match(raw, /^HTTP\/1\.[01] 403 /);
});

test('another site cannot post through the browser, and no CORS is offered', async () => {
  const ours = `http://127.0.0.1:${board.port}`;
  const cases = [
    [{ Origin: 'http://evil.example' }, 403],
    [{ Origin: 'null' }, 403],
    [{ 'Sec-Fetch-Site': 'cross-site' }, 403],
    [{ Origin: ours, 'Sec-Fetch-Site': 'same-origin' }, 200],
    [{}, 200],
  ];
  for (const [headers, status] of cases) {
    const res = await post('/api/control', 'analog.digital=high', headers);
    assert.equal(res.status, status, JSON.stringify(headers));
    assert.equal(res.headers['access-control-allow-origin'], undefined);
  }
  const page = await get('/', { Origin: 'http://evil.example' });
  assert.equal(page.headers['access-control-allow-origin'], undefined);
  assert.equal(page.headers['x-frame-options'], 'DENY');
});

test('bad requests get a 4xx and one line saying why, and the board goes on', async () => {
  const cases = [
    ['POST', '/api/control', 'analog.voltage=-1', 400, cliRefusal('level-probe', 'analog.voltage=-1')],
    ['POST', '/api/control', 'nothing.voltage=1', 400, cliRefusal('level-probe', 'nothing.voltage=1')],
    ['POST', '/api/control', 'analog.frequency=1', 400, cliRefusal('level-probe', 'analog.frequency=1')],
    ['POST', '/api/control', 'analog.voltage', 400, "'analog.voltage' is not PART.CONTROL=VALUE"],
    ['POST', '/api/speed', '2', 400, "speed '2' is not one of pause, 0.1, 1, 10, max"],
    ['POST', '/api/step', '', 409, 'pause the board before stepping it'],
    ['POST', '/api/console', 'x'.repeat(5000), 413, 'at most 4096 bytes at a time'],
    ['GET', '/api/events?after=x', undefined, 400, 'after= takes a sequence number from the state'],
    ['GET', '/nothing.html', undefined, 404, 'no such resource: /nothing.html'],
  ];
  for (const [method, path, body, status, why] of cases) {
    const res = await request(board.port, method, path, { body });
    assert.equal(res.status, status, `${method} ${path} ${String(body).slice(0, 20)}`);
    assert.equal(res.text, why + '\n');
  }
  const t0 = (await state()).t;
  await sleep(300);
  assert.ok((await state()).t > t0, 'the board stopped');
});

test('pause holds the time, a step is 1 ms, 0.1x runs slower than 1x', async () => {
  try {
    assert.equal((await post('/api/speed', 'pause')).status, 200);
    const a = await state();
    await sleep(300);
    const b = await state();
    assert.equal(b.t, a.t);
    assert.equal(b.speed, 'pause');
    assert.equal((await post('/api/step', '')).status, 200);
    assert.equal((await state()).t - b.t, 1000);
    assert.equal((await post('/api/step', '250us')).status, 200);
    assert.equal((await state()).t - b.t, 1250);
    assert.equal((await post('/api/step', '2s')).status, 400);
    await post('/api/speed', '0.1x');
    const c = await state();
    await sleep(1000);
    const d = await state();
    assert.ok(d.t - c.t > 0 && d.t - c.t < 400e3, `${(d.t - c.t) / 1e3} ms of virtual time in 1 s at 0.1x`);
  } finally {
    await post('/api/speed', '1');
  }
});

test('console bytes reach the receive line as 8N1 frames at the terminal\'s baud', async () => {
  const s = await state();
  const heard = listen(600, s.seq);
  await sleep(100);
  assert.equal((await post('/api/console', 'A')).status, 200);
  const edges = (await heard).flatMap((m) => m.edges).filter((e) => e.pin === 'PA3').flatMap((e) => e.e);
  // 'A' = 0x41, LSB first after the start bit: 0 1000 0010 1: six edges
  assert.deepEqual(edges.filter((_, i) => i % 2 === 1), [0, 1, 0, 1, 0, 1]);
  const bit = 1e6 / s.baud;
  const at = edges.filter((_, i) => i % 2 === 0).map((t) => Math.round((t - edges[0]) / bit));
  assert.deepEqual(at, [0, 1, 2, 7, 8, 9]);
});

test('a tab that stops reading is dropped behind, the board and the other tabs go on', async () => {
  await post('/api/speed', 'max');
  try {
    // A stream nobody reads: the socket's buffers fill and stay full.
    const stalled = net.connect(board.port, '127.0.0.1');
    stalled.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${board.port}\r\n\r\n`);
    stalled.pause();
    const t0 = (await state()).t;
    const messages = await listen(1500);
    const t1 = (await state()).t;
    stalled.destroy();
    assert.ok(messages.length > 10, `${messages.length} events in 1.5 s`);
    assert.ok(t1 - t0 > 1e6, `${(t1 - t0) / 1e6} s of virtual time in 1.5 s flat out`);
  } finally {
    await post('/api/speed', '1');
  }
});
