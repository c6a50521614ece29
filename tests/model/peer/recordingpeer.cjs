'use strict';
// A scripted core that records every request whole. Every request re-reads "peer.json" in
// HOLLET_DATA_DIR:
//   snapshot       the reply of "snapshot"
//   pages          page id -> the reply of "page.read"
//   replies        method -> its result (any JSON value)
//   failures       method -> the sentence it fails with
// While a file "hold-<method>" exists in HOLLET_DATA_DIR, replies to that method wait.
// Each request is appended to "requests.jsonl" as {"method", "params"}, in order of arrival.
const fs = require('node:fs');
const path = require('node:path');

const dataDir = process.env.HOLLET_DATA_DIR;

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'peer.json'), 'utf8'));
  } catch {
    return {};
  }
}

const write = (value) => process.stdout.write(JSON.stringify(value) + '\n');

function answer(id, method, params) {
  const s = script();
  if ((s.failures || {})[method] !== undefined) {
    return write({ id, error: { message: s.failures[method] } });
  }
  switch (method) {
    case 'snapshot':
      return write({ id, result: s.snapshot ?? null });
    case 'page.read': {
      const page = (s.pages || {})[params.id];
      if (page) return write({ id, result: page });
      return write({ id, error: { message: 'This page doesn’t exist.' } });
    }
    default:
      if ((s.replies || {})[method] !== undefined) return write({ id, result: s.replies[method] });
      return write({ id, error: { message: `Unknown method ${method}.` } });
  }
}

function handle(line) {
  const request = JSON.parse(line);
  const { id, method } = request;
  const params = request.params || {};
  fs.appendFileSync(path.join(dataDir, 'requests.jsonl'), JSON.stringify({ method, params }) + '\n');
  const hold = path.join(dataDir, `hold-${method}`);
  const wait = () => (fs.existsSync(hold) ? setTimeout(wait, 10) : answer(id, method, params));
  wait();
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
