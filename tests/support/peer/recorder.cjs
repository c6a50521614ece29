'use strict';
// Stands between the application and a core ("inner.cjs" beside this file) and records what
// passes, so that tests can check exact parameters and the order of requests and replies.
//
// Log, HOLLET_DATA_DIR/recorder.jsonl, one JSON object a line:
//   {"request": method, "params"}            when a request arrives (held back or not)
//   {"reply": method, "params", "error"?}    when its reply is handed back
// Control, HOLLET_DATA_DIR/recorder.json, re-read for every request and while any is held back:
//   "hold": [{"method", "id"?, "param"?, "value"?}]  matching requests wait, not yet sent, until
//                                no entry matches; "param" and "value" match one parameter
//   "fail": {method: sentence}   matching requests get this error reply when they would be sent
// A "peer.barrier" request goes straight to the core and neither it nor its reply is logged:
// once a test has its answer, every request sent before it is in the log.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const dataDir = process.env.HOLLET_DATA_DIR;
const logFile = path.join(dataDir, 'recorder.jsonl');
const controlFile = path.join(dataDir, 'recorder.json');

const inner = spawn(process.execPath, [path.join(__dirname, 'inner.cjs')], {
  env: process.env,
  stdio: ['pipe', 'pipe', 'inherit'],
});
inner.on('exit', (code) => process.exit(code ?? 0));
// The application may be gone before a reply leaves, as it is for the core itself.
process.stdout.on('error', () => {});

function control() {
  try {
    return JSON.parse(fs.readFileSync(controlFile, 'utf8'));
  } catch {
    return {};
  }
}

const log = (entry) => fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
const waiting = new Map(); // request id -> {method, params}
let held = [];
let polling = null;

function isHeld(request, c) {
  const params = request.params || {};
  return (c.hold || []).some((h) => h.method === request.method &&
                                    (h.id === undefined || h.id === params.id) &&
                                    (h.param === undefined || params[h.param] === h.value));
}

function send(request, c) {
  const params = request.params || {};
  const failure = (c.fail || {})[request.method];
  if (failure !== undefined) {
    log({ reply: request.method, params, error: failure });
    process.stdout.write(JSON.stringify({ id: request.id, error: { message: failure } }) + '\n');
    return;
  }
  waiting.set(request.id, { method: request.method, params });
  inner.stdin.write(JSON.stringify(request) + '\n');
}

function release() {
  const c = control();
  const still = [];
  for (const request of held) {
    if (isHeld(request, c)) still.push(request);
    else send(request, c);
  }
  held = still;
  if (held.length === 0 && polling) {
    clearInterval(polling);
    polling = null;
  }
}

function arrive(line) {
  const request = JSON.parse(line);
  if (request.method === 'peer.barrier') {
    inner.stdin.write(line + '\n');
    return;
  }
  log({ request: request.method, params: request.params || {} });
  const c = control();
  if (isHeld(request, c)) {
    held.push(request);
    if (!polling) polling = setInterval(release, 10);
    return;
  }
  send(request, c);
}

function reply(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    message = {};
  }
  const request = message.event === undefined ? waiting.get(message.id) : undefined;
  if (request) {
    waiting.delete(message.id);
    const entry = { reply: request.method, params: request.params };
    if (message.error) entry.error = message.error.message;
    log(entry);
  }
  process.stdout.write(line + '\n');
}

function lines(stream, handle) {
  let buffer = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      if (line !== '') handle(line);
    }
  });
}

lines(process.stdin, arrive);
lines(inner.stdout, reply);
process.stdin.on('end', () => inner.stdin.end());
