// A vboard run with its page, for the tests: started on a free port, the URL
// read from stderr, stopped with Ctrl-C as a person would.
const { spawn, execFileSync } = require('node:child_process');
const http = require('node:http');

const vboard = process.env.VBOARD || 'vboard';

function startBoard(program, args = []) {
  const proc = spawn(vboard, ['run', program, '--web', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  proc.stdout.on('data', (d) => { stdout += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from vboard: ${stderr}`)), 15000);
    proc.stderr.on('data', (d) => {
      stderr += d;
      const m = /page is at (http:\/\/\S+)/.exec(stderr);
      if (m && timer) {
        clearTimeout(timer);
        resolve({
          url: m[1], proc, port: Number(new URL(m[1]).port),
          stdout: () => stdout, stderr: () => stderr,
          stop: () => new Promise((done) => { proc.once('exit', (code) => done(code)); proc.kill('SIGINT'); }),
        });
      }
    });
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`vboard exited ${code}: ${stderr}`)); });
  });
}

// What the command line says about a refused --set, less the "vboard: " prefix.
function cliRefusal(program, set) {
  try {
    execFileSync(vboard, ['run', program, '--for', '1ms', '--set', set], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    return e.stderr.toString().trim().replace(/^vboard: /, '');
  }
  throw new Error(`--set ${set} was accepted`);
}

function programs() {
  return execFileSync(vboard, ['list']).toString().split('\n').filter((l) => /^\S/.test(l)).map((l) => l.split(' ')[0]);
}

// A plain request with any headers (Host and Origin included), for the API tests.
function request(port, method, path, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Messages of the event stream for a while.
function events(port, ms, after) {
  return new Promise((resolve, reject) => {
    const messages = [];
    const req = http.get({ host: '127.0.0.1', port, path: `/api/events${after ? '?after=' + after : ''}` }, (res) => {
      let buf = '';
      res.on('data', (d) => {
        buf += d;
        let i;
        while ((i = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, i); buf = buf.slice(i + 2);
          const data = block.split('\n').find((l) => l.startsWith('data: '));
          if (data) messages.push(JSON.parse(data.slice(6)));
        }
      });
    });
    req.on('error', reject);
    setTimeout(() => { req.destroy(); resolve(messages); }, ms);
  });
}

module.exports = { startBoard, cliRefusal, programs, request, events };
