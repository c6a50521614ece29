'use strict';
// The peer of bench_corelink: a minimal client of the stand-in core written in plain Node, doing
// the same round trips (one at a time, then all in flight) against its own core process.
// Usage: node nodeclient.cjs <core.cjs> <count>; prints {"sequential":…,"concurrent":…} in
// round trips per second.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [corePath, countText] = process.argv.slice(2);
const count = Number(countText) || 3000;
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'hollet-corelink-'));
const child = spawn(process.execPath, [corePath], {
  env: { HOME: data, TMPDIR: os.tmpdir(), LANG: 'C.UTF-8', HOLLET_DATA_DIR: data },
  stdio: ['pipe', 'pipe', 'inherit'],
});

const waiting = new Map();
let pending = '';
let next = 0;
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk) => {
  const lines = (pending + chunk).split('\n');
  pending = lines.pop();
  for (const line of lines) {
    const message = JSON.parse(line);
    const done = waiting.get(message.id);
    if (!done) continue;
    waiting.delete(message.id);
    done(message);
  }
});

function call(method) {
  return new Promise((resolve) => {
    const id = `00000000-0000-4000-8000-${(next++).toString(16).padStart(12, '0').toUpperCase()}`;
    waiting.set(id, resolve);
    child.stdin.write(JSON.stringify({ id, method, params: {} }) + '\n');
  });
}

(async () => {
  await call('snapshot');
  let start = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) await call('snapshot');
  const sequential = (count * 1e9) / Number(process.hrtime.bigint() - start);
  start = process.hrtime.bigint();
  await Promise.all(Array.from({ length: count }, () => call('snapshot')));
  const concurrent = (count * 1e9) / Number(process.hrtime.bigint() - start);
  child.stdin.end();
  await new Promise((resolve) => child.on('exit', resolve));
  fs.rmSync(data, { recursive: true, force: true });
  process.stdout.write(JSON.stringify({ sequential, concurrent }) + '\n');
})();
