'use strict';
// A scripted core for the model's tests. Every request re-reads "peer.json" in HOLLET_DATA_DIR:
//   snapshot       the reply of "snapshot" (any JSON value)
//   snapshotError  when set, "snapshot" fails with this sentence
//   exitOnSnapshot when true, the process ends instead of answering "snapshot"
//   pages          page id -> the reply of "page.read"
// Each request's method is appended to "requests.log"; each start to "starts.log".
// "peer.event" writes one change event before its reply; "peer.exit" ends the process.
const fs = require('node:fs');
const path = require('node:path');

const dataDir = process.env.HOLLET_DATA_DIR;
fs.appendFileSync(path.join(dataDir, 'starts.log'), `${process.pid}\n`);

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'peer.json'), 'utf8'));
  } catch {
    return {};
  }
}

const reply = (id, result) => process.stdout.write(JSON.stringify({ id, result }) + '\n');
const fail = (id, message) => process.stdout.write(JSON.stringify({ id, error: { message } }) + '\n');

function handle(line) {
  const request = JSON.parse(line);
  const { id, method } = request;
  const params = request.params || {};
  fs.appendFileSync(path.join(dataDir, 'requests.log'),
                    `${method}${params.id ? ' ' + params.id : ''}\n`);
  const s = script();
  switch (method) {
    case 'snapshot':
      if (s.exitOnSnapshot) process.exit(0);
      if (s.snapshotError) return fail(id, s.snapshotError);
      return reply(id, s.snapshot ?? null);
    case 'page.read': {
      const page = (s.pages || {})[params.id];
      return page ? reply(id, page) : fail(id, 'This page doesn’t exist.');
    }
    case 'peer.event':
      process.stdout.write(JSON.stringify({ event: 'changed' }) + '\n');
      return reply(id, null);
    case 'peer.exit':
      process.exit(0);
      break;
    default:
      return fail(id, `Unknown method ${method}.`);
  }
}

let buffer = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, end);
    buffer = buffer.slice(end + 1);
    handle(line);
  }
});
process.stdin.on('end', () => process.exit(0));
